// The main of every GUI test binary: one session on the offscreen platform (the application
// and the Qt executor as the window thread), and window failures recorded instead of shown.
#include "gui/framework/application.h"
#include "gui/framework/gui_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ondavera::test {
void RecordGuiFailure(const std::string& text);
}

int main(int argc, char** argv) {
    // The end-to-end tests set their own platform (xcb under Xvfb).
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int result;
    {
        ondavera::TGuiSession session(argc, argv);
        ondavera::SetGuiFailurePresenter(
            [](const std::string& text) { ondavera::test::RecordGuiFailure(text); });
        result = RUN_ALL_TESTS();
        ondavera::SetGuiFailurePresenter(nullptr);
    }
    return result;
}
