#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

namespace ondavera {

// "Enter Password": guards shutting down and opening the configuration.
class TPasswordCheckForm : public QDialog {
public:
    explicit TPasswordCheckForm(QWidget* owner = nullptr);
    QLineEdit* Edit() const { return edPassword_; }

    // True at once for an empty stored password. Otherwise asks in a modal prompt until the
    // password is entered (true) or the prompt is cancelled or closed (false); each wrong
    // entry shows "Invalid password. Try again." once. `iPassword` is the stored value
    // (ReadAccessPassword): a hash or an older stored form.
    static bool CheckPassword(const std::string& iPassword);

private:
    QLineEdit* edPassword_;
};

} // namespace ondavera
