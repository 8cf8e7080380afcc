/*
 * Shows a modal message box whose size and positions are worked out by hand. The constructor
 * measures the message and the captions in the box's font, turns them into a fixed window size and
 * then places icon, text and buttons at absolute coordinates, with no layout manager. The answer
 * lives in pressed_: it starts as the cancel answer and is overwritten only by a button's click,
 * so a box closed in another way still answers cancel. MessageDlgEx runs the box and reads that
 * answer, not the dialog's own result code.
 */
#include "dialogs/framework/message_dialog.h"

#include "dialogs/framework/dialog_rules.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace ondavera {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// pressed_ starts as cancelIndex only when that names a button: with three buttons, 2 stays 2,
// while 3 or -5 becomes -1.
TMessageForm::TMessageForm(const std::string& msg, TMsgDlgType dlgType, const std::string& caption,
                           const std::vector<std::string>& buttons, int defaultIndex, int cancelIndex)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), text_(msg),
      captions_(buttons), cancelIndex_(cancelIndex),
      pressed_(cancelIndex >= 0 && cancelIndex < static_cast<int>(buttons.size()) ? cancelIndex : -1) {
    setObjectName("MessageForm");
    setLayoutDirection(QApplication::layoutDirection());
    setFont(QApplication::font("QMessageBox"));
    const QFontMetrics fm(font());
    const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Average letter width: the 52 upper and lower case letters measured as one string, divided by
    // 52.
    const int cx = fm.horizontalAdvance(letters) / 52;
    const int cy = fm.height();
    int widest = 0;
    for (const std::string& button : buttons) {
        QString shown = Q(button);
        // An ampersand marks the shortcut letter and is not drawn, so "&Yes" is measured as "Yes".
        shown.remove('&');
        widest = std::max(widest, fm.horizontalAdvance(shown));
    }
    const TMessageMetrics m = MessageMetrics(cx, cy, widest);

    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                          : QRect(0, 0, 1024, 768);
    // Text wraps at half the screen width, at 960 pixels on a 1920 pixel screen. The height of 0
    // sets no limit; the returned rectangle has the height the wrapped text needs.
    QRect textRect = fm.boundingRect(QRect(0, 0, screen.width() / 2, 0),
                                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, Q(msg));
    int iconTextWidth = textRect.width();
    int iconTextHeight = textRect.height();
    // SP_CustomBase stands for "no icon" here and is tested again below; mtCustom leaves it in
    // place.
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    switch (dlgType) {
    case mtWarning:
        icon = QStyle::SP_MessageBoxWarning;
        break;
    case mtError:
        icon = QStyle::SP_MessageBoxCritical;
        break;
    case mtInformation:
        icon = QStyle::SP_MessageBoxInformation;
        break;
    case mtConfirmation:
        icon = QStyle::SP_MessageBoxQuestion;
        break;
    case mtCustom:
        break;
    }
    if (icon != QStyle::SP_CustomBase) {
        iconTextWidth += 32 + m.horzSpacing;
        // A one-line message is lower than the icon, so the row is at least 32 high and the
        // buttons stay clear of the icon.
        iconTextHeight = std::max(iconTextHeight, 32);
    }
    const int count = static_cast<int>(buttons.size());
    // There is one gap fewer than there are buttons: three buttons of 75 with gaps of 6 take 3 *
    // 75 + 2 * 6 = 237. The max keeps the gap count at 0 when there are no buttons.
    const int buttonsWidth = count * m.buttonWidth + std::max(0, count - 1) * m.buttonSpacing;
    const int clientWidth = std::max(iconTextWidth, buttonsWidth) + 2 * m.horzMargin;
    const int clientHeight = iconTextHeight + m.buttonHeight + m.vertSpacing + 2 * m.vertMargin;
    setFixedSize(clientWidth, clientHeight);
    move(screen.width() / 2 - clientWidth / 2, screen.height() / 2 - clientHeight / 2);

    // An mtCustom box ignores `caption` and shows the application's name. The result is kept
    // because the copied text must carry the same title as the window.
    caption_ = dlgType == mtCustom ? QGuiApplication::applicationDisplayName().toStdString() : caption;
    setWindowTitle(Q(caption_));

    int textLeft = m.horzMargin;
    if (icon != QStyle::SP_CustomBase) {
        image_ = new QLabel(this);
        image_->setObjectName("Image");
        image_->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(32, 32));
        image_->setGeometry(m.horzMargin, m.vertMargin, 32, 32);
        textLeft += 32 + m.horzSpacing;
    }
    message_ = new QLabel(Q(msg), this);
    message_->setObjectName("Message");
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label gets exactly the measured rectangle, so the text wraps as it did when the window
    // size was computed.
    message_->setGeometry(textLeft, m.vertMargin, textRect.width(), textRect.height());

    int x = (clientWidth - buttonsWidth) / 2;
    // Below the icon and text row plus one gap. Under the buttons this leaves clientHeight - y -
    // buttonHeight, which is just vertMargin.
    const int y = iconTextHeight + m.vertMargin + m.vertSpacing;
    for (int i = 0; i < count; ++i) {
        auto* button = new QPushButton(Q(buttons[static_cast<std::size_t>(i)]), this);
        button->setObjectName(QString("Button%1").arg(i));
        button->setProperty("tag", i);
        button->setGeometry(x, y, m.buttonWidth, m.buttonHeight);
        // Push buttons in a dialog are auto-default unless told otherwise, and would take over
        // Enter on getting the focus. Switching it off for the others keeps Enter on
        // `defaultIndex`.
        button->setAutoDefault(i == defaultIndex);
        button->setDefault(i == defaultIndex);
        // `i` is captured by value, so each button keeps its own index. Every button ends the box
        // with accept(), the cancel button too; only pressed_ tells them apart.
        connect(button, &QPushButton::clicked, this, [this, i](bool) {
            pressed_ = i;
            accept();
        });
        buttons_.push_back(button);
        x += m.buttonWidth + m.buttonSpacing;
    }
    if (defaultIndex >= 0 && defaultIndex < count) {
        buttons_[static_cast<std::size_t>(defaultIndex)]->setFocus();
    }
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QApplication::beep();
        // Qt's clipboard cannot fail to open, so "Cannot open clipboard" never arises here.
        QApplication::clipboard()->setText(Q(MessageCopyText(caption_, text_, captions_)));
        return;
    }
    // Handled here because QDialog would close the box on Esc. Going through click() gives the
    // same path as the mouse; when cancelIndex_ names no button, Esc does nothing and the box
    // stays open.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (cancelIndex_ >= 0 && cancelIndex_ < static_cast<int>(buttons_.size())) {
            buttons_[static_cast<std::size_t>(cancelIndex_)]->click();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

int MessageDlgEx(const std::string& msg, TMsgDlgType dlgType, const std::string& caption,
                 const std::vector<std::string>& buttons, int defaultIndex, int cancelIndex) {
    TMessageForm form(msg, dlgType, caption, buttons, defaultIndex, cancelIndex);
    form.exec();
    return form.Pressed();
}

} // namespace ondavera
