// Scripts' message and input boxes on the window thread, and SetApplicationTitle.
#include "scripting/ui/script_windows.h"

#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "scripting/script/core_script_plugin.h"
#include "scripting/script/script_wrapper.h"
#include "support/service_instance.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ondavera {

namespace {

// Each test starts with the windowed dialogs installed, and teardown puts back empty dialogs and
// no title handler, so nothing set here reaches the next test. The events left over are drained
// last, while instance_ still exists.
class ScriptWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { InstallScriptWindows(); }
    void TearDown() override {
        SetScriptDialogs({});
        SetApplicationTitleHandler(nullptr);
        test::DrainEvents(instance_);
    }
    // Compiles and executes on the calling thread, so the caller chooses which thread the script
    // runs on. What Compile or Execute throws reaches the caller.
    void Run(const std::string& text) {
        Ref<TScriptWrapper> script = MakeRef<TScriptWrapper>(&instance_);
        script->SetText(text);
        script->Compile();
        script->Execute();
    }

    test::TServiceInstance instance_;
};

TEST_F(ScriptWindowsTest, AScriptOnItsOwnThreadWaitsForItsBoxesOnTheWindowThread) {
    QMainWindow window;
    window.setWindowTitle("Ondavera");
    window.show();
    // Atomic because the worker sets it while the window thread reads it, in the box handlers and
    // in the wait below.
    std::atomic<bool> done{false};
    test::TModalScript script({
        [&](QWidget* box) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            // Still false while the box is open: the script has not run on past its ShowMessage.
            EXPECT_FALSE(done.load());
            test::SaveScreenshot(*box, "message");
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        },
        [&](QWidget* box) {
            auto* input = qobject_cast<QInputDialog*>(box);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), "Cue");
            EXPECT_EQ(input->labelText(), "Name:");
            EXPECT_EQ(input->textValue(), "Intro");
            EXPECT_FALSE(done.load());
            input->setTextValue("Morning Show");
            test::SaveScreenshot(*box, "input");
            input->accept();
        },
        [&](QWidget* box) {
            // Cancel answers the default.
            qobject_cast<QInputDialog*>(box)->reject();
        },
    });
    std::string failure;
    // An exception that left the thread's function would end the whole test program, so its text
    // is kept in `failure`, which is read only after the join.
    std::thread worker([&] {
        try {
            Run("var s: string; begin ShowMessage('Hello from a script'); s := InputBox('Cue', 'Name:', 'Intro'); "
                "s := s + ' / ' + InputBox('Cue', 'Again:', 'kept'); SetApplicationTitle(s); end.");
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Set after the catch, so a script that fails also ends the wait.
        done = true;
    });
    // The wait keeps this thread handling events, which the boxes need to open and be answered.
    // Joining straight away would block both threads, the worker waiting for its box and this one
    // for the worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60'000));
    worker.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(script.messages, (std::vector<std::string>{"Hello from a script"}));
    test::DrainEvents(instance_);
    // The accepted box gives "Morning Show", the rejected one its default "kept", and the script
    // joins them with " / ".
    EXPECT_EQ(window.windowTitle(), "Morning Show / kept");
    test::SaveScreenshot(window, "title");
}

// Here the script runs on the thread that shows the box, so waiting for another turn of its event
// loop would never end.
TEST_F(ScriptWindowsTest, OnTheWindowThreadTheBoxOpensDirectly) {
    test::TModalScript script({
        [&](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); },
    });
    Run("begin ShowMessage('From an event'); end.");
    EXPECT_EQ(script.messages, (std::vector<std::string>{"From an event"}));
}

TEST(ScriptDialogsTest, WithoutWindowsAMessageGoesNowhereAndAnInputBoxAnswersItsDefault) {
    SetScriptDialogs({});
    test::TServiceInstance instance;
    Ref<TScriptWrapper> script = MakeRef<TScriptWrapper>(&instance);
    // Any answer but the default 'c' raises in the script, which makes Execute throw.
    script->SetText("begin ShowMessage('x'); if InputBox('a', 'b', 'c') <> 'c' then raise Exception.Create('d'); end.");
    script->Compile();
    EXPECT_NO_THROW(script->Execute());
}

} // namespace

} // namespace ondavera
