// The message box with caller-given buttons, answered by keys and the close box.
#include "dialogs/framework/message_dialog.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace ondavera {
namespace {

// Opens the message box with a fixed question and checks which button index comes back for a key,
// a click or the close box. Ask runs one scripted step against the open box and returns the box's
// answer, where 0, 1 and 2 stand for the captions below and -1 for no button. The widgets are
// found by object name, with the buttons numbered like their captions. The last test builds the
// form directly and leaves it open, so its layout and clipboard text can be examined.
const std::vector<std::string> Buttons{"Delete", "Remove", "Cancel"};
const char* const Question = "Do you want to delete the selected items or remove them from this folder only?";

// The script must be alive before MessageDlgEx is called, because that call returns only after the
// box has been answered. The fixed 1 makes "Remove" the default button, while cancelIndex names
// the one that Escape and the close box stand for.
int Ask(std::function<void(QWidget*)> step, int cancelIndex = 2, TMsgDlgType type = mtConfirmation) {
    test::TModalScript script({std::move(step)});
    return MessageDlgEx(Question, type, "Confirmation", Buttons, 1, cancelIndex);
}

TEST(MessageDlgExTest, KeysAndTheCloseBoxAnswerWithoutPickingAButtonThatActs) {
    EXPECT_EQ(Ask([](QWidget* w) {
                  test::SaveScreenshot(*w);
                  EXPECT_EQ(w->windowTitle(), "Confirmation");
                  EXPECT_NE(w->findChild<QLabel*>("Image"), nullptr);
                  EXPECT_TRUE(w->findChild<QPushButton*>("Button1")->hasFocus());
                  // Return presses the focused default button, so the answer is 1.
                  QTest::keyClick(w->focusWidget(), Qt::Key_Return);
              }),
              1);
    EXPECT_EQ(Ask([](QWidget* w) { QTest::keyClick(w->focusWidget(), Qt::Key_Escape); }), 2);
    EXPECT_EQ(
        Ask([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("Button0"), Qt::LeftButton); }), 0);
    EXPECT_EQ(Ask([](QWidget* w) { w->close(); }), 2);
    // Without a cancel button the close box answers no button at all.
    EXPECT_EQ(Ask([](QWidget* w) { w->close(); }, -1), -1);
}

TEST(MessageDlgExTest, CustomTypeShowsTheApplicationTitleAndNoIcon) {
    // The display name belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    const QString oldName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName("Ondavera Test");
    EXPECT_EQ(Ask(
                  [](QWidget* w) {
                      // For mtCustom the "Confirmation" caption passed by Ask is not used; the
                      // application's name takes its place.
                      EXPECT_EQ(w->windowTitle(), "Ondavera Test");
                      EXPECT_EQ(w->findChild<QLabel*>("Image"), nullptr);
                      test::SaveScreenshot(*w);
                      QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
                  },
                  2, mtCustom),
              2);
    QGuiApplication::setApplicationDisplayName(oldName);
}

TEST(MessageDlgExTest, ALongTextWrapsAtHalfTheScreenAndCtrlCCopiesTheBox) {
    const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    std::string text;
    // Sixty words make 410 characters, with a trailing space that the copied text must keep.
    for (int i = 0; i < 60; ++i) {
        text += "word" + std::to_string(i) + " ";
    }
    TMessageForm form(text, mtInformation, "Note", {"&OK"}, 0, 0);
    form.show();
    test::SaveScreenshot(form);
    QLabel* label = form.MessageLabel();
    // The label may not be wider than half the screen but has to use most of that width. On a
    // screen 800 wide, half is 400, so the label must be over 300 and at most 400, and the form at
    // most 532.
    EXPECT_LE(label->width(), half);
    EXPECT_GT(label->width(), half * 3 / 4);
    // At least three text lines high, which proves that the text wrapped and was not cut off.
    EXPECT_GE(label->height(), 3 * label->fontMetrics().height());
    EXPECT_GE(label->x(), 32);
    EXPECT_LE(form.width(), half + 32 + 100);

    // Emptied first, so text left from earlier cannot satisfy the comparison.
    QApplication::clipboard()->clear();
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    const std::string dashes(27, '-');
    // Title, text and buttons stand between dashed lines with CRLF endings. The "&" of "&OK" marks
    // the shortcut key and is left out, and three spaces follow the caption.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), dashes + "\r\nNote\r\n" + dashes + "\r\n" +
                                                                   text + "\r\n" + dashes + "\r\nOK   \r\n" +
                                                                   dashes + "\r\n");
    // Copying is no answer, so the box stays open.
    EXPECT_TRUE(form.isVisible());
}

} // namespace
} // namespace ondavera
