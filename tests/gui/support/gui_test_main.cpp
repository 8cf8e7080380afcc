// The main of every GUI test binary: one application on the offscreen platform, the Qt
// executor as the window thread, and window failures recorded instead of shown.
#include "gui/framework/application.h"
#include "gui/framework/qt_executor.h"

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
    ondavera::TOndaveraApplication app(argc, argv);
    ondavera::SetGuiFailurePresenter([](const std::string& text) { ondavera::test::RecordGuiFailure(text); });
    int result;
    {
        ondavera::TQtUiExecutor executor;
        result = RUN_ALL_TESTS();
    }
    ondavera::SetGuiFailurePresenter(nullptr);
    return result;
}
