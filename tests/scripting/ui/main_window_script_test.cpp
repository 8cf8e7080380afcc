// The main window's "Run script" on the program's own composition, on the offscreen platform:
// the script runs on the window thread with the step budget, so an endless loop ends with an
// error the window shows, and the window answers again.
#include "app/composition.h"
#include "core/instance/instance.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/mainwindow/main_form.h"
#include "gui/mainwindow/main_window_classes.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace ondavera {
namespace {

TEST(MainWindowScript, AnEndlessScriptEndsByTheBudgetAndTheWindowAnswersAgain) {
    ::setenv("ONDAVERA_AUDIO", "null", 1);
    ComposeProgram();
    test::TTempDir dir;
    std::ofstream(dir.Path() / "Ondavera.ini") << "[General]\nPlaylistCount=1\n";
    const std::string script = dir.Folder() + "endless.vqs";
    std::ofstream(script) << "begin\n  while True do ;\nend.\n";
    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.Folder()));
    instance->Initialize();
    SetGUIInstance(instance.get());
    auto form = std::make_unique<TAutoMainForm>();
    form->Create();
    form->resize(1200, 800);
    form->show();
    ASSERT_TRUE(test::DrainEvents(*instance));

    MainFormDialogs().OpenFiles = [&](QWidget*, const std::string&, const std::string&, const std::string&) {
        return std::vector<std::string>{script};
    };
    std::vector<std::string> shown;
    {
        test::TModalScript answers({[&](QWidget* w) {
            auto* box = dynamic_cast<TMessageForm*>(w);
            ASSERT_NE(box, nullptr) << "expected a message box";
            shown.push_back(box->MessageLabel()->text().toStdString());
            test::SaveScreenshot(*form, "script stopped by its budget");
            box->Buttons().front()->click();
        }});
        form->acRunScript->trigger();
    }
    EXPECT_EQ(shown, std::vector<std::string>{
                         "Error running script: Runtime error: (2,3) Script exceeded its budget of 100000000 steps"});
    // The window goes on: its queues drain and its commands run.
    EXPECT_TRUE(test::DrainEvents(*instance));
    EXPECT_TRUE(form->isVisible());
    MainFormDialogs().OpenFiles = nullptr;

    form.reset();
    SetGUIInstance(nullptr);
    EXPECT_TRUE(test::DrainEvents(*instance));
    instance->Finalize();
}

} // namespace
} // namespace ondavera
