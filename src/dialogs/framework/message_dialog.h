#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace ondavera {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A modal message box whose buttons carry the caller's captions, left to right. Enter
// presses `defaultIndex` (which has the focus), Esc `cancelIndex`. Answers the index of the
// button pressed; closed without one (close box, Alt+F4) it answers `cancelIndex`, or -1
// when that names no button, never a button that acts.
int MessageDlgEx(const std::string& msg, TMsgDlgType dlgType, const std::string& caption,
                 const std::vector<std::string>& buttons, int defaultIndex, int cancelIndex);

// The box itself, laid out like the toolkit's standard message box.
class TMessageForm final : public QDialog {
public:
    TMessageForm(const std::string& msg, TMsgDlgType dlgType, const std::string& caption,
                 const std::vector<std::string>& buttons, int defaultIndex, int cancelIndex);

    // The index of the button pressed; the close result until one is.
    int Pressed() const { return pressed_; }
    QLabel* MessageLabel() const { return message_; }
    QLabel* Image() const { return image_; }
    const std::vector<QPushButton*>& Buttons() const { return buttons_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string caption_;
    std::string text_;
    std::vector<std::string> captions_;
    int cancelIndex_;
    int pressed_;
    QLabel* message_;
    QLabel* image_ = nullptr;
    std::vector<QPushButton*> buttons_;
};

} // namespace ondavera
