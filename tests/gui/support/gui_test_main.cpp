// The main of every GUI test binary: one session on the offscreen platform (the application
// and the Qt executor as the window thread), and window failures recorded instead of shown.
#include "gui/framework/application.h"
#include "gui/framework/gui_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ondavera::test {
void RecordGuiFailure(const std::string& text);
}

int main(int argc, char** argv) {
    // The end-to-end tests set their own platform (xcb under Xvfb).
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen screen is larger than any station screen a test builds a window for: the
    // program fits a window's kept place into its screen, and Qt's own offscreen screen is
    // 800 × 600.
    // A test that lays windows out here to find them in the real program under Xvfb names the
    // Xvfb screen's size in ONDAVERA_TEST_SCREEN ("1280x800"), so both lay out alike.
    std::filesystem::path screens;
    if (std::string_view(std::getenv("QT_QPA_PLATFORM")) == "offscreen") {
        int width = 2560;
        int height = 1600;
        if (const char* size = std::getenv("ONDAVERA_TEST_SCREEN")) {
            std::sscanf(size, "%dx%d", &width, &height);
        }
        screens = std::filesystem::temp_directory_path() /
                  ("ondavera-offscreen-" + std::to_string(::getpid()) + ".json");
        std::ofstream(screens) << R"({ "screens": [ { "name": "offscreen", "x": 0, "y": 0, )"
                               << R"("width": )" << width << R"(, "height": )" << height
                               << R"(, "logicalDpi": 96, "logicalBaseDpi": 96 } ] })";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result;
    {
        ondavera::TGuiSession session(argc, argv);
        ondavera::SetGuiFailurePresenter(
            [](const std::string& text) { ondavera::test::RecordGuiFailure(text); });
        result = RUN_ALL_TESTS();
        ondavera::SetGuiFailurePresenter(nullptr);
    }
    if (!screens.empty()) {
        std::error_code ignored;
        std::filesystem::remove(screens, ignored);
    }
    return result;
}
