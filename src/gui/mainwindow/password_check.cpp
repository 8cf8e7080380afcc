/*
 * Asks for a password in a small modal dialog and compares the entry with the stored value.
 * CheckPassword creates the dialog itself, one per attempt, and reads the field through Edit();
 * the constructor only builds and translates the widgets. The comparison is left to
 * PasswordMatches, so the stored form of the password does not matter here.
 */
#include "gui/mainwindow/password_check.h"

#include "core/platform/translate.h"
#include "gui/framework/translate_widgets.h"
#include "gui/mainwindow/access_password.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace ondavera {

TPasswordCheckForm::TPasswordCheckForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Enter Password");
    setWindowFlag(Qt::Tool);
    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edPassword_ = new QLineEdit;
    edPassword_->setObjectName("edPassword");
    edPassword_->setEchoMode(QLineEdit::Password);
    form->addRow("Password:", edPassword_);
    root->addLayout(form);
    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    // Makes Enter in the password field confirm the dialog.
    ok->setDefault(true);
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);
    setMinimumWidth(280);
    // Comes last, when the English texts set above are all in place to be translated.
    TranslateWidgetTexts(this);
}

bool TPasswordCheckForm::CheckPassword(const std::string& iPassword) {
    if (iPassword.empty()) {
        return true;
    }
    for (;;) {
        // Declared outside the block because the prompt, and its field with it, is destroyed
        // before the entry is compared.
        std::string entered;
        {
            // A new prompt for every attempt, as the user expects an empty field.
            auto prompt = std::make_unique<TPasswordCheckForm>();
            // Closing the window counts as a rejection, just like Cancel.
            if (prompt->exec() != QDialog::Accepted) {
                return false;
            }
            entered = prompt->Edit()->text().toStdString();
        }
        if (PasswordMatches(iPassword, entered)) {
            return true;
        }
        // Blocks until the user dismisses it; only then does the loop open the next prompt.
        QMessageBox::warning(nullptr, QString::fromStdString(Translate("Enter Password")),
                             QString::fromStdString(Translate("Invalid password. Try again.")));
    }
}

} // namespace ondavera
