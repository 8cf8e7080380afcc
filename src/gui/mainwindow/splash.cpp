/*
 * Shows a borderless start-up window with a drawn picture, the version and a status line.
 * ShowSplash creates it and notes it in shownSplash, through which SplashForm and SetSplashStatus
 * reach it. Status lines arrive as log messages through the window's own queue or directly through
 * SetSplashStatus, and are painted at once. The window ends by its timer or by being deleted from
 * outside, and both ways clear shownSplash. All of this belongs to the GUI thread.
 */
#include "gui/mainwindow/splash.h"

#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/message.h"
#include "core/object/message_queue.h"
#include "core/object/mutex.h"
#include "core/platform/translate.h"
#include "core/platform/version.h"
#include "core/text/format.h"
#include "gui/framework/window_queue.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// GUI thread only.
QPointer<TSplashForm> shownSplash;

// The splash picture: the program's name over a sound wave, drawn here.
QPixmap SplashPicture() {
    QPixmap pixmap(360, 120);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 360, 0);
    gradient.setColorAt(0, QColor(0x15, 0x65, 0xc0));
    gradient.setColorAt(1, QColor(0x00, 0x89, 0x7b));
    QPainterPath wave;
    wave.moveTo(20, 90);
    for (int x = 20; x <= 340; x += 10) {
        // Points lie in turn below and above the line y = 90, 8 to 24 pixels away. At x = 20 the
        // offset is 8 + 140 % 17 = 12, giving 102; at x = 30 it is -(8 + 210 % 17) = -14, giving
        // 76.
        wave.lineTo(x, 90 + ((x / 10) % 2 ? -1 : 1) * (8 + (x * 7) % 17));
    }
    p.setPen(QPen(QBrush(gradient), 3));
    p.drawPath(wave);
    QFont font("Arial", 30, QFont::Bold);
    p.setFont(font);
    p.setPen(QColor(0x26, 0x32, 0x38));
    p.drawText(QRect(0, 10, 360, 50), Qt::AlignCenter, "Ondavera");
    return pixmap;
}

} // namespace

std::string ProgramVersionText() {
    return Format("%d.%d.%d Build %d", ONDAVERA_VERSION_MAJOR, ONDAVERA_VERSION_MINOR,
                  ONDAVERA_VERSION_RELEASE, ONDAVERA_VERSION_BUILD);
}

TSplashForm::TSplashForm(QWidget* owner, IInstanceData* instance)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      instance_(instance) {
    setObjectName("SplashForm");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, QColor(0x26, 0x32, 0x38));
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    picture_ = new QLabel;
    picture_->setPixmap(SplashPicture());
    picture_->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture_);
    lblVersion_ = new QLabel;
    lblVersion_->setObjectName("lblVersion");
    lblVersion_->setAlignment(Qt::AlignCenter);
    layout->addWidget(lblVersion_);
    lblStatus_ = new QLabel(QString::fromStdString(Translate("Initializing...")));
    lblStatus_->setObjectName("lblStatus");
    lblStatus_->setAlignment(Qt::AlignCenter);
    layout->addWidget(lblStatus_);

    // Created after the labels, because the handler writes to lblStatus_.
    queue_ = CreateWindowQueue(instance, "TSplashForm",
                               [this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
    queue_->SetCatchAll(true);
    // The latest status line logged so far.
    if (Ref<ILogger> logger = instance->GetLogger()) {
        Ref<ILogEntryList> entries = logger->GetEntries();
        ReadScope<ILogEntryList> read(*entries);
        // Searches from the end of the list and stops at the first status entry, so older ones are
        // not looked at.
        for (int i = entries->GetCount() - 1; i >= 0; --i) {
            Ref<ILogEntry> entry = entries->GetItem(i);
            if (entry->GetCategory() == lcStatus) {
                lblStatus_->setText(QString::fromStdString(entry->GetMessage()));
                break;
            }
        }
    }

    timClose_.SetInterval(std::chrono::milliseconds(3000));
    timClose_.SetSingleShot(true);
    timClose_.SetOnTimer([this] {
        // Clears the pointer only if it still means this window; a newer splash stays registered.
        if (shownSplash == this) {
            shownSplash = nullptr;
        }
        // The timer is a member of this window and its callback is still running, so the deletion
        // waits for the event loop.
        deleteLater();
    });
    timClose_.Start();
}

TSplashForm::~TSplashForm() {
    // Needed as well as the same test in the timer, since the window can be deleted before the
    // timer fires.
    if (shownSplash == this) {
        shownSplash = nullptr;
    }
    // The queue's handler captures this, so no message may come in while the rest of the window is
    // torn down.
    queue_.reset();
}

void TSplashForm::ShowSplash(IInstanceData* iInstance) {
    // No parent owns the window: it is freed by its own timer or by whoever deletes SplashForm().
    auto* splash = new TSplashForm(nullptr, iInstance);
    shownSplash = splash;
    splash->lblVersion_->setText(QString::fromStdString("Version " + ProgramVersionText()));
    splash->ShowStatus(Translate("Initializing..."));
    // The size must be final before the window is centred below.
    splash->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // move() sets the top left corner, so half the window is taken off: on a 1920 x 1080 area
        // a 400 x 200 splash goes to 959 - 199 = 760 and 539 - 99 = 440.
        splash->move(screen->availableGeometry().center() - splash->rect().center());
    }
    splash->show();
    // Paints now, since start-up goes on in this thread and the event loop may not run for a
    // while.
    splash->repaint();
}

TSplashForm* TSplashForm::SplashForm() {
    return shownSplash.data();
}

void TSplashForm::HandleMessage(const Ref<IBaseMessage>& message) {
    // The first value is the log category and the second the text, so a message with fewer than
    // two values is ignored.
    if (message->GetMessageType() != "LOGGER_SYSTEMLOG" || message->GetDataCount() < 2) {
        return;
    }
    if (message->GetData(0).AsInt64() == lcStatus) {
        ShowStatus(message->GetData(1).AsString());
    }
}

void TSplashForm::ShowStatus(const std::string& text) {
    lblStatus_->setText(QString::fromStdString(text));
    // Painted directly for the same reason as in ShowSplash: a queued update would wait for the
    // event loop.
    lblStatus_->repaint();
}

void SetSplashStatus(const std::string& iText) {
    if (TSplashForm* splash = TSplashForm::SplashForm()) {
        splash->Status()->setText(QString::fromStdString(iText));
        splash->Status()->repaint();
    }
}

} // namespace ondavera
