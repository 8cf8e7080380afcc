/*
 * Shows the login dialog for a TDBLoginState owned by the caller. The constructor fills the list
 * and the edits from the state, a change of row goes into the state at once, and accept() writes
 * the typed user and password back. TDBLoginPrompt wraps this in a modal call that tells the
 * launcher whether the user confirmed.
 */
#include "database/ui/db_login_form.h"

#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// A database drum: the login picture.
QPixmap LoginPicture() {
    QPixmap pixmap(48, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 70, 110), 2));
    // Drawn from the bottom up, with tops at 40, 24 and 8. The lower rim of each drum covers the
    // light lid of the one below (the rim at 24 + 10 lies exactly on the lid at 40 - 6), so the
    // topmost lid alone stays visible.
    for (int i = 2; i >= 0; --i) {
        const int top = 8 + i * 16;
        painter.setBrush(QColor(90, 140, 200));
        painter.drawRect(QRectF(4, top, 40, 16));
        painter.drawEllipse(QRectF(4, top + 10, 40, 12));
        painter.setBrush(QColor(150, 190, 235));
        painter.drawEllipse(QRectF(4, top - 6, 40, 12));
    }
    return pixmap;
}

} // namespace

TDBLoginForm::TDBLoginForm(QWidget* owner, TDBLoginState& state, IInstanceData*)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), state_(state) {
    setObjectName("DBLoginForm");
    setWindowTitle(Tr("Ondavera Database Login"));
    auto* layout = new QHBoxLayout(this);
    auto* picture = new QLabel;
    picture->setPixmap(LoginPicture());
    picture->setAlignment(Qt::AlignTop);
    layout->addWidget(picture);
    auto* right = new QVBoxLayout;
    lbDatabases_ = new QListWidget;
    lbDatabases_->setObjectName("lbDatabases");
    right->addWidget(lbDatabases_);
    auto* form = new QFormLayout;
    edUser_ = new QLineEdit;
    edUser_->setObjectName("edUser");
    edPassword_ = new QLineEdit;
    edPassword_->setObjectName("edPassword");
    edPassword_->setEchoMode(QLineEdit::Password);
    form->addRow(Tr("User:"), edUser_);
    form->addRow(Tr("Password:"), edPassword_);
    right->addLayout(form);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    right->addWidget(buttons);
    layout->addLayout(right, 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    for (const std::string& caption : state_.Captions()) {
        lbDatabases_->addItem(Q(caption));
    }
    lbDatabases_->setCurrentRow(state_.Selected());
    // Shown again after a failed login, the entries stay as the user left them.
    const bool enabled = state_.LoginEnabled();
    edUser_->setText(Q(state_.User));
    edPassword_->setText(Q(state_.Password));
    edUser_->setEnabled(enabled);
    edPassword_->setEnabled(enabled);
    // Connected after setCurrentRow above; otherwise filling the list would already run
    // SelectionChanged and put state_.Select() between the kept entries and the edits.
    connect(lbDatabases_, &QListWidget::currentRowChanged, this,
            Guarded("lbDatabasesClick", [this](int) { SelectionChanged(); }));
    connect(lbDatabases_, &QListWidget::itemDoubleClicked, this,
            Guarded("lbDatabasesDblClick", [this](QListWidgetItem*) { accept(); }));
    resize(420, 260);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

// The state decides what belongs to a row: Select comes first, then the user, the password and the
// enabled flag are read back from it. Row -1 means no current row and changes nothing.
void TDBLoginForm::SelectionChanged() {
    const int row = lbDatabases_->currentRow();
    if (row < 0) {
        return;
    }
    state_.Select(row);
    edUser_->setText(Q(state_.User));
    edPassword_->setText(Q(state_.Password));
    edUser_->setEnabled(state_.LoginEnabled());
    edPassword_->setEnabled(state_.LoginEnabled());
}

int TDBLoginForm::SelectedIndex() const {
    return lbDatabases_->currentRow();
}

std::string TDBLoginForm::User() const {
    return edUser_->text().toStdString();
}

std::string TDBLoginForm::Password() const {
    return edPassword_->text().toStdString();
}

// Reached from OK and from a double click, since accept is virtual. Without a chosen row the
// dialog stays open. The row itself needs no writing here, because SelectionChanged has already
// passed it on.
void TDBLoginForm::accept() {
    if (SelectedIndex() < 0) {
        return;
    }
    state_.User = User();
    state_.Password = Password();
    QDialog::accept();
}

// The form works on the caller's state by reference. After Cancel the typed texts are dropped, but
// a row chosen meanwhile is still selected in the state.
bool TDBLoginPrompt::ShowLogin(TDBLoginState& state) {
    TDBLoginForm form(nullptr, state, instance_);
    return form.exec() == QDialog::Accepted;
}

void TDBLoginPrompt::ShowMessage(const std::string& text) {
    QMessageBox::critical(nullptr, Tr("OndaveraDB"), Q(text));
}

} // namespace ondavera
