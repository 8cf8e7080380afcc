/*
 * Builds a frameless window that stacks a control bar and a tree view, plus a hidden panel of mode
 * and transport buttons, all working on one playback control. Button clicks call the playback
 * control directly. The way back runs through queue_: a change message reaches HandleMessage, and
 * UpdateButtons sets the buttons from the playback control's present state, so the form keeps no
 * mode of its own.
 */
#include "gui/playlist/playback_form.h"

#include "gui/framework/application.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/window_queue.h"
#include "gui/playlist/control_bar.h"
#include "gui/playlist/playlist_view.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// With a glyph the button shows the image and the caption is dropped; a null glyph gives the
// caption as text.
QToolButton* SpeedButton(QWidget* parent, const QString& caption, const char* glyph, QSize size) {
    auto* button = new QToolButton(parent);
    button->setFixedSize(size);
    button->setCheckable(true);
    if (glyph) {
        SetSpeedButtonPNG(button, glyph);
    } else {
        button->setText(caption);
        QFont font("Arial");
        font.setPixelSize(21);
        button->setFont(font);
    }
    return button;
}

} // namespace

TPlaybackForm::TPlaybackForm(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl,
                             IInstanceData* iInstance)
    : QWidget(parent), playbackControl_(iPlaybackControl), instance_(iInstance) {
    setWindowFlag(Qt::FramelessWindowHint);
    resize(543, 375);
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlTop_ = new QWidget(this);
    pnlTop_->setFixedHeight(41);
    auto* top = new QHBoxLayout(pnlTop_);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    btnAssist = SpeedButton(pnlTop_, "ASSIST", nullptr, QSize(116, 35));
    btnAuto = SpeedButton(pnlTop_, "AUTO", nullptr, QSize(116, 35));
    pnlAutomationButtons_ = new QWidget(pnlTop_);
    pnlAutomationButtons_->setFixedWidth(109);
    auto* transport = new QHBoxLayout(pnlAutomationButtons_);
    transport->setContentsMargins(0, 0, 0, 0);
    transport->setSpacing(0);
    btnStop = SpeedButton(pnlAutomationButtons_, {}, "button_stop", QSize(35, 35));
    btnPlay = SpeedButton(pnlAutomationButtons_, {}, "button_start", QSize(35, 35));
    btnNext = SpeedButton(pnlAutomationButtons_, {}, "button_jump", QSize(35, 35));
    // Next is a momentary action with no state to show, so it does not stay down like Stop and
    // Play.
    btnNext->setCheckable(false);
    for (QWidget* w :
         {static_cast<QWidget*>(btnStop), static_cast<QWidget*>(btnPlay), static_cast<QWidget*>(btnNext)}) {
        transport->addWidget(w);
    }
    top->addWidget(btnAssist);
    top->addWidget(btnAuto);
    top->addWidget(pnlAutomationButtons_);
    top->addStretch();
    pnlTop_->hide();
    layout->addWidget(pnlTop_);
    // Wraps a handler in RunGuarded under its name. The name is kept as a bare pointer, so it has
    // to be a string literal or something else that outlives the connection.
    auto run = [](const char* where, std::function<void()> call) {
        return [where, call = std::move(call)] { RunGuarded(where, call); };
    };
    connect(btnAssist, &QToolButton::clicked, this,
            run("btnAssistClick", [this] { playbackControl_->SetAutomation(false); }));
    connect(btnAuto, &QToolButton::clicked, this,
            run("btnAutoClick", [this] { playbackControl_->SetAutomation(true); }));
    connect(btnStop, &QToolButton::clicked, this,
            run("btnStopClick", [this] { playbackControl_->AutomationStop(); }));
    connect(btnPlay, &QToolButton::clicked, this,
            run("btnPlayClick", [this] { playbackControl_->AutomationPlay(); }));
    connect(btnNext, &QToolButton::clicked, this,
            run("btnNextClick", [this] { playbackControl_->AutomationNext(); }));

    pnlMain_ = new QWidget(this);
    auto* main = new QVBoxLayout(pnlMain_);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    layout->addWidget(pnlMain_, 1);
    controlBar_ = new TOndaveraControlBar(pnlMain_, playbackControl_, instance_);
    view_ = new TPlaybackTreeView(pnlMain_, playbackControl_, instance_);
    // The bar has read its options in its constructor, so it must exist before the order is
    // chosen. Whichever place the view gets, it has stretch 1 and takes the spare height, while
    // the bar has 0.
    const bool bottom = controlBar_->Options.Contains(cboBottom);
    main->addWidget(bottom ? static_cast<QWidget*>(view_) : controlBar_, bottom ? 1 : 0);
    main->addWidget(bottom ? static_cast<QWidget*>(controlBar_) : view_, bottom ? 0 : 1);
    // A bar that is switched off is hidden but still created, so ControlBar() stays valid and
    // HeightFor leaves it out.
    controlBar_->setVisible(controlBar_->Options.Contains(cboVisible));

    queue_ = CreateWindowQueue(instance_, "TPlaybackForm",
                               [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    if (auto* observable = dynamic_cast<IObservable*>(playbackControl_.get())) {
        queue_->Subscribe(observable);
    }
    // Messages report only later changes, so the first state is fetched here.
    UpdateButtons();
}

TPlaybackForm::~TPlaybackForm() {
    // Left to the QWidget destructor, these children would go only after this class's own members
    // were destroyed. Deleting them here also takes them off the parent's child list, so Qt does
    // not delete them twice.
    delete controlBar_;
    delete view_;
    if (auto* observable = dynamic_cast<IObservable*>(playbackControl_.get())) {
        queue_->Unsubscribe(observable);
    }
    queue_.reset();
}

// Adds up the parts around the rows; the layouts have no margins or spacing to count. With no
// margins, a frame of 1, a bar of 23, a header of 20 and 10 rows of 18 it gives 2 + 23 + 20 + 180
// = 225. isVisibleTo also answers correctly before the window itself is shown.
int TPlaybackForm::HeightFor(int iRows) const {
    int height = contentsMargins().top() + contentsMargins().bottom() + 2 * view_->frameWidth();
    for (const QWidget* bar : {pnlTop_, static_cast<QWidget*>(controlBar_)}) {
        if (bar->isVisibleTo(this)) {
            height += bar->height();
        }
    }
    if (!view_->isHeaderHidden()) {
        height += view_->header()->sizeHint().height();
    }
    return height + iRows * view_->PlainRowHeight();
}

void TPlaybackForm::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    if (iMessage->GetMessageType() == "PLAYBACKCONTROL_CHANGE") {
        UpdateButtons();
    }
}

// setChecked does not emit clicked, so setting the buttons here never calls back into the playback
// control.
void TPlaybackForm::UpdateButtons() {
    const bool automation = playbackControl_->GetAutomation();
    const bool playing = playbackControl_->GetAutomationPlaying();
    btnAssist->setChecked(!automation);
    btnAuto->setChecked(automation);
    pnlAutomationButtons_->setVisible(automation);
    btnStop->setChecked(!playing);
    btnPlay->setChecked(playing);
    btnNext->setEnabled(playing);
}

} // namespace ondavera
