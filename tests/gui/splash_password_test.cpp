/*
 * Tests the start-up splash and the password prompt with real widgets, but with a hand-moved clock
 * and scripted answers in place of a user. The splash test logs lines, drains the event queue and
 * then reads the labels, so the order of log, drain and check matters. The password tests hand
 * TModalScript a list of steps before calling CheckPassword, and each step fills in or closes one
 * dialog in turn. The last two tests cover how passwords are stored and compared, the final one
 * without a dialog.
 */
#include "core/log/logger.h"
#include "core/settings/ini_configuration.h"
#include "gui/mainwindow/access_password.h"
#include "gui/mainwindow/password_check.h"
#include "gui/mainwindow/splash.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "support/manual_clock.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace ondavera {
namespace {

using test::DrainEvents;
using test::TModalScript;

TEST(SplashTest, ShowsVersionAndStatusLinesAndClosesAfterThreeSecondsOnTheClock) {
    test::TManualClockScope clock;
    test::TServiceInstance instance;
    Ref<ILogger> logger(MakeRef<TLogger>(&instance));
    instance.SetLogger(logger);
    logger->SystemLog(lcStatus, "Loading module Core...");
    logger->SystemLog(lcInfo, "Not a status line");
    ASSERT_TRUE(DrainEvents(instance));

    // Created on its own, it shows the latest status line logged so far.
    {
        TSplashForm direct(nullptr, &instance);
        EXPECT_EQ(direct.Status()->text(), "Loading module Core...");
    }
    // The form above has left its scope, so no splash exists; the call must cope with that and
    // must not create one.
    SetSplashStatus("nobody listens");
    EXPECT_EQ(TSplashForm::SplashForm(), nullptr);

    TSplashForm::ShowSplash(&instance);
    // QPointer becomes null when the widget is deleted, so the last check of this test can tell a
    // destroyed splash from a hidden one.
    QPointer<TSplashForm> splash = TSplashForm::SplashForm();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->Version()->text().toStdString(), "Version " + ProgramVersionText());
    EXPECT_EQ(ProgramVersionText(), "3.0.0 Build 1");
    // Unlike the form built directly, ShowSplash starts with its own text, although "Loading
    // module Core..." was logged earlier.
    EXPECT_EQ(splash->Status()->text(), "Initializing...");
    EXPECT_TRUE(splash->isVisible());

    logger->SystemLog(lcStatus, "Loading playlists...");
    logger->SystemLog(lcWarning, "A warning is no status");
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(splash->Status()->text(), "Loading playlists...");
    test::SaveScreenshot(*splash);
    // No drain follows here: the label must change within the call itself, whereas logged lines
    // are checked after a drain.
    SetSplashStatus("Starting...");
    EXPECT_EQ(splash->Status()->text(), "Starting...");

    // The two steps bracket the limit: at 2999 ms the splash must still be there, and 1 ms later,
    // at 3000 ms, it must be gone.
    clock.clock.Advance(std::chrono::milliseconds(2999));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(TSplashForm::SplashForm(), splash.data());
    clock.clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(DrainEvents(instance));
    EXPECT_EQ(TSplashForm::SplashForm(), nullptr);
    EXPECT_TRUE(splash.isNull());
}

// Builds a step that answers one prompt with OK. It also requires the field to be empty on entry,
// so a refused password must not still stand there when the user is asked again.
TModalScript::TStep Type(const std::string& text, bool screenshot = false) {
    // The screenshot shows the prompt as the user filled it in.
    return [text, screenshot](QWidget* w) {
        auto* form = dynamic_cast<TPasswordCheckForm*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), "Enter Password");
        EXPECT_TRUE(form->Edit()->text().isEmpty());
        form->Edit()->setText(QString::fromStdString(text));
        EXPECT_EQ(form->Edit()->echoMode(), QLineEdit::Password);
        if (screenshot) {
            test::SaveScreenshot(*form, "prompt");
        }
        form->findChild<QPushButton*>("btnOk")->click();
    };
}

TModalScript::TStep Cancel() {
    return [](QWidget* w) {
        ASSERT_NE(dynamic_cast<TPasswordCheckForm*>(w), nullptr);
        w->findChild<QPushButton*>("btnCancel")->click();
    };
}

TModalScript::TStep Acknowledge(bool screenshot = false) {
    return [screenshot](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        if (screenshot) {
            test::SaveScreenshot(*box, "message");
        }
        box->button(QMessageBox::Ok)->click();
    };
}

TEST(PasswordCheckTest, AnEmptyPasswordAsksNothing) {
    TModalScript script({});
    EXPECT_TRUE(TPasswordCheckForm::CheckPassword(""));
}

TEST(PasswordCheckTest, AWrongPasswordIsRefusedOncePerEntryUntilCancelled) {
    // Two refusals take four steps, a prompt and a message each, and the fifth cancels the third
    // prompt. "Secret" differs from the password only in its capital letter.
    TModalScript script({Type("wrong", true), Acknowledge(true), Type("Secret"), Acknowledge(), Cancel()});
    EXPECT_FALSE(TPasswordCheckForm::CheckPassword("secret"));
    EXPECT_EQ(script.messages,
              (std::vector<std::string>{"Invalid password. Try again.", "Invalid password. Try again."}));
}

TEST(PasswordCheckTest, TheRightPasswordPassesInEveryStoredForm) {
    test::TTempDir dir;
    auto config = MakeRef<TIniFileConfiguration>(dir.Folder());
    // As written now: a salted hash, nothing of the password in the file.
    WriteAccessPassword(*config, "Shutdown", "s3cret pass");
    const std::string stored = ReadAccessPassword(*config, "Shutdown");
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(stored.rfind("crypt:$y$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    WriteAccessPassword(*config, "Other", "s3cret pass");
    EXPECT_NE(ReadAccessPassword(*config, "Other"), stored) << "the salt differs";
    {
        // CheckPassword receives the stored hash while the steps type plain text. The capitals
        // cost one message, then the exact text passes.
        TModalScript script({Type("S3CRET PASS"), Acknowledge(), Type("s3cret pass")});
        EXPECT_TRUE(TPasswordCheckForm::CheckPassword(stored));
        EXPECT_EQ(script.messages.size(), 1u);
    }
    // As older files hold it: "base64:" ..., read back as the password itself.
    config->WritePassword(ccPasswords, "Passwords", "Config", "old one");
    {
        TModalScript script({Type("old one")});
        EXPECT_TRUE(TPasswordCheckForm::CheckPassword(ReadAccessPassword(*config, "Config")));
    }
    // No password set: stored empty, and no prompt.
    WriteAccessPassword(*config, "Config", "");
    // The entry held "old one" until now, so this also shows that an empty password replaces an
    // older value.
    EXPECT_EQ(ReadAccessPassword(*config, "Config"), "");
}

TEST(PasswordCheckTest, StoredFormsCompareExactly) {
    const std::string hash = HashAccessPassword("Pässwort");
    struct Case {
        std::string stored, entered;
        bool matches;
    };
    // "plai" guards against comparing only the beginning. The last two rows show that a value
    // starting with "crypt:" is not treated as plain text: even typing the whole stored string is
    // refused.
    const Case cases[] = {
        {hash, "Pässwort", true}, {hash, "pässwort", false},         {hash, "Pässwort ", false},
        {hash, "", false},        {"plain", "plain", true},          {"plain", "Plain", false},
        {"plain", "plai", false}, {"crypt:broken", "broken", false}, {"crypt:broken", "crypt:broken", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordMatches(c.stored, c.entered), c.matches) << c.stored << " / " << c.entered;
    }
}

} // namespace
} // namespace ondavera
