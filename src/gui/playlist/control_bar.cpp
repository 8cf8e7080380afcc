/*
 * Draws and runs a one-row strip of buttons and boxes without child widgets. Paint lays the row
 * out from the font's metrics and records the rectangle of what it draws in hits_. Click looks the
 * press point up in those rectangles and calls the playback control, whose changes come back as
 * messages that HandleMessage turns into repaints. In between, a 200 ms timer runs Tick, which
 * compares the present clock text and AUTO colour with those Paint stored. Clicks and ticks thus
 * both rest on the last paint.
 */
#include "gui/playlist/control_bar.h"

#include "core/services/player_control_intf.h"
#include "core/settings/configuration.h"
#include "core/text/time_value.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/window_queue.h"
#include "gui/players/player_panel.h"
#include "playlist/actions/event_list.h"
#include "playlist/playlists/playback_control_intf.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace ondavera {

namespace {

// A point on the edge counts as inside.
bool Hit(const QRect& rect, const QPoint& point) {
    return !rect.isNull() && rect.contains(point);
}

} // namespace

TOndaveraControlBar::TOndaveraControlBar(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl,
                                         IInstanceData* iInstance)
    : QWidget(parent), playbackControl_(iPlaybackControl), instance_(iInstance) {
    // With this attribute Qt does not clear the background, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    Options = ReadControlBarOptions(*instance_->GetConfig(), ccGUI,
                                    "ControlBar" + std::to_string(playbackControl_->GetIndex()),
                                    DefaultControlBarOptions);
    // LoadSkin passes each field's present value as the default, so these have to be set before it
    // runs.
    BackgroundColor = clBtnFace;
    AssistButtonColor = clBtnFace;
    AutoButtonColor = clBtnFace;
    ButtonColors.fill(clBtnFace);
    ButtonActiveColors.fill(0xFFB080);
    setFixedHeight(1);
    queue_ = CreateWindowQueue(instance_, "TOndaveraControlBar",
                               [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    timer_.SetInterval(std::chrono::milliseconds(200));
    timer_.SetOnTimer([this] { RunGuarded("TOndaveraControlBar.Timer", [this] { Tick(); }); });
    timer_.Start();
    const int index = playbackControl_->GetIndex();
    LoadSkin({"Playlist", "Playlist" + std::to_string(index)});
    eventList_ = playbackControl_->GetEventList();
    // The cast gives null for an object that is not observable and for a missing event list; such
    // a source is skipped.
    for (IObservable* source :
         {dynamic_cast<IObservable*>(playbackControl_.get()), dynamic_cast<IObservable*>(eventList_.get())}) {
        if (source) {
            queue_->Subscribe(source);
        }
    }
    // The height follows the font before the first paint, so layouts see it.
    setFixedHeight(static_cast<int>(ToQtFont(Font).pixelSize() * 1.7));
}

TOndaveraControlBar::~TOndaveraControlBar() {
    // The timer and the queue both call back into this object, so both are shut down while its
    // members still exist. The queue first leaves the sources it joined in the constructor.
    timer_.Stop();
    for (IObservable* source :
         {dynamic_cast<IObservable*>(playbackControl_.get()), dynamic_cast<IObservable*>(eventList_.get())}) {
        if (source) {
            queue_->Unsubscribe(source);
        }
    }
    queue_.reset();
}

void TOndaveraControlBar::LoadSkin(const std::vector<std::string>& iSections) {
    Ref<IConfiguration> config = instance_->GetConfig();
    for (int b = 0; b <= btnNext; ++b) {
        const std::string name = PlayerButtonName(static_cast<TPlayerButton>(b));
        ButtonColors[b] = config->ReadColorEx(ccSkin, iSections, name + "ButtonColor", ButtonColors[b]);
        ButtonActiveColors[b] =
            config->ReadColorEx(ccSkin, iSections, name + "ButtonActiveColor", ButtonActiveColors[b]);
    }
    config->ReadFontEx(ccSkin, iSections, "Toolbar", Font);
    AssistButtonColor = config->ReadColorEx(ccSkin, iSections, "AssistButtonColor", AssistButtonColor);
    AutoButtonColor = config->ReadColorEx(ccSkin, iSections, "AutoButtonColor", AutoButtonColor);
    AssistButtonActiveColor =
        config->ReadColorEx(ccSkin, iSections, "AssistButtonActiveColor", AssistButtonActiveColor);
    AutoButtonActiveColor =
        config->ReadColorEx(ccSkin, iSections, "AutoButtonActiveColor", AutoButtonActiveColor);
    update();
}

void TOndaveraControlBar::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    const std::string& type = iMessage->GetMessageType();
    // A new event list touches only the event box, while a changed playback control can alter the
    // mode, the transport and the count, and with them the layout.
    if (type == "EVENTLIST_CHANGE") {
        update(hits_[hitEvent]);
    } else if (type == "PLAYBACKCONTROL_CHANGE") {
        update();
    }
}

// The one shared button shows ASSIST's active colour while automation is off; a separate AUTO
// shows its plain colour then. With automation on, AUTO keeps its active colour unless the flash
// option is set and automation is playing.
TColor TOndaveraControlBar::AutoColor() const {
    if (!Options.Contains(cboSeparateAutomationButtons) && !playbackControl_->GetAutomation()) {
        return AssistButtonActiveColor;
    }
    if (!playbackControl_->GetAutomation()) {
        return AutoButtonColor;
    }
    if (Options.Contains(cboAutomationFlash) && playbackControl_->GetAutomationPlaying()) {
        // Half-second phases of the clock's time of day.
        const double seconds =
            (instance_->FakeNow().Value - std::floor(instance_->FakeNow().Value)) * 86400.0;
        // The product counts half seconds since midnight: 10.2 s gives 20, even, so the active
        // colour; 10.6 s gives 21, odd, so the plain one.
        return static_cast<std::int64_t>(seconds * 2) % 2 == 1 ? AutoButtonColor : AutoButtonActiveColor;
    }
    return AutoButtonActiveColor;
}

void TOndaveraControlBar::Tick() {
    // Only what shows a change is repainted: the box holds whole seconds, the flash has
    // half-second phases.
    if (Options.Contains(cboShowDuration) &&
        FormatDateTime("h:nn:ss", TimeValueToDateTime(playbackControl_->GetRemainingDuration())) != clockText_) {
        update(hits_[hitClock]);
    }
    if (playbackControl_->GetAutomation() && Options.Contains(cboAutomationFlash) && AutoColor() != lastAutoColor_) {
        update(hits_[hitAuto]);
    }
}

void TOndaveraControlBar::paintEvent(QPaintEvent*) {
    RunGuarded("TOndaveraControlBar.Paint", [this] {
        // The window's backing store is the off-screen bitmap.
        QPainter painter(this);
        painter.fillRect(rect(), ToQColor(BackgroundColor));
        Paint(painter);
    });
}

// Rebuilds the whole layout on each call, even for a partial update, where Qt clips the drawing to
// the part asked for. The texts and the AUTO colour kept here are what Tick compares with.
void TOndaveraControlBar::Paint(QPainter& painter) {
    const QFont font = ToQtFont(Font);
    const int h = static_cast<int>(font.pixelSize() * 1.7);
    // Font is public and may have changed since construction. A pixel size of 14 gives 23.8, cut
    // to 23.
    if (height() != h) {
        setFixedHeight(h);
    }
    painter.setFont(font);
    painter.setPen(ToQColor(Font.Color));
    const QFontMetrics metrics(font);
    // ASSIST and AUTO share the width of the longer word, so a change of mode does not move what
    // stands to their right.
    const int w1 = static_cast<int>(metrics.horizontalAdvance("ASSIST") * 1.4);
    const int w2 = static_cast<int>(metrics.horizontalAdvance("STOP") * 1.2);
    const int w3 = static_cast<int>(metrics.horizontalAdvance("00:00:00") * 1.2);
    const int w4 = metrics.horizontalAdvance("0000");
    const int w5 = metrics.horizontalAdvance("E ");
    const int w = width();
    // An element drawn below sets its rectangle again; one that stays null is not shown, and Hit
    // refuses it.
    hits_.fill(QRect());
    // Rectangles as (left, top, right, bottom) with the right and bottom edges inclusive for hits.
    auto box = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); };
    const bool automation = playbackControl_->GetAutomation();
    const bool playing = playbackControl_->GetAutomationPlaying();
    if (playbackControl_->GetOptions().Contains(plcoAllowAutomation)) {
        QRect autoRect;
        if (Options.Contains(cboSeparateAutomationButtons)) {
            hits_[hitAssist] = box(2, 2, 2 + w1, h - 2);
            DrawTextButton(painter, hits_[hitAssist],
                           automation ? AssistButtonColor : AssistButtonActiveColor, "ASSIST");
            // The left column of pixels is also ASSIST's right edge; Click tests ASSIST first, so
            // that column belongs to ASSIST.
            autoRect = box(2 + w1, 2, 2 + 2 * w1, h - 2);
            lastAutoColor_ = AutoColor();
            DrawTextButton(painter, autoRect, *lastAutoColor_, "AUTO");
        } else {
            autoRect = box(2, 2, w1 + 2, h - 2);
            lastAutoColor_ = AutoColor();
            DrawTextButton(painter, autoRect, *lastAutoColor_, automation ? "AUTO" : "ASSIST");
        }
        hits_[hitAuto] = autoRect;
        const int left = autoRect.right() + 2;
        if (automation) {
            hits_[hitStop] = box(left, 2, left + w2, h - 2);
            DrawPlayerButton(painter, hits_[hitStop],
                             playing ? ButtonColors[btnStop] : ButtonActiveColors[btnStop], btnStop);
            hits_[hitPlay] = box(left + w2, 2, left + 2 * w2, h - 2);
            DrawPlayerButton(painter, hits_[hitPlay],
                             playing ? ButtonActiveColors[btnStart] : ButtonColors[btnStart], btnStart);
            // NEXT is drawn only while automation plays; otherwise its rectangle stays null and
            // Click cannot reach AutomationNext.
            if (playing) {
                hits_[hitNext] = box(left + 2 * w2, 2, left + 3 * w2, h - 2);
                DrawPlayerButton(painter, hits_[hitNext], ButtonColors[btnJump], btnJump);
            }
        } else if (Options.Contains(cboAssistNextButton)) {
            hits_[hitAssistNext] = box(left, 2, left + w2, h - 2);
            DrawPlayerButton(painter, hits_[hitAssistNext], ButtonColors[btnJump], btnJump);
        }
    }
    QRect eventRect;
    clockText_.clear();
    if (Options.Contains(cboShowDuration)) {
        // The right side is built from the right edge leftwards. With a width of 500, w3 of 70 and
        // w4 of 30, the clock spans 429 to 499, the count 399 to 429 and the event box 327 to 397.
        hits_[hitClock] = box(w - w3 - 1, 2, w - 1, h - 2);
        clockText_ = FormatDateTime("h:nn:ss", TimeValueToDateTime(playbackControl_->GetRemainingDuration()));
        DrawTextButton(painter, hits_[hitClock], BackgroundColor, clockText_);
        hits_[hitCount] = box(hits_[hitClock].left() - w4, 2, hits_[hitClock].left(), h - 2);
        DrawTextButton(painter, hits_[hitCount], BackgroundColor,
                       std::to_string(playbackControl_->GetCount()));
        eventRect = box(hits_[hitCount].left() - w3 - 2, 2, hits_[hitCount].left() - 2, h - 2);
    } else {
        eventRect = box(w - w3 - 1, 2, w - 1, h - 2);
    }
    eventText_.clear();
    if (Options.Contains(cboShowEvents) && eventList_) {
        hits_[hitEvent] = eventRect;
        const Ref<IEventListItem> next =
            automation ? eventList_->GetNextItemAutomation() : eventList_->GetNextItemAssist();
        if (next) {
            eventText_ = FormatDateTime("h:nn:ss", eventList_->GetNextExecution());
        }
        DrawTextButton(painter, eventRect, BackgroundColor, eventText_);
        const QRect letter(QPoint(eventRect.left() - w5, eventRect.top()),
                           QPoint(eventRect.left() - 1, eventRect.bottom()));
        painter.fillRect(letter, ToQColor(BackgroundColor));
        painter.drawText(letter, Qt::AlignCenter, "E");
    }
}

void TOndaveraControlBar::mousePressEvent(QMouseEvent* event) {
    // Click uses this point, so a press on one button with a release elsewhere still counts for
    // the pressed one. Qt's default double-click handler calls this method too, so the second of
    // two fast clicks is placed as well.
    mouseDown_ = event->position().toPoint();
}

void TOndaveraControlBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        RunGuarded("TOndaveraControlBar.Click", [this] { Click(); });
    }
}

// Works in two steps: first the mode switch, then the transport, the assist NEXT or the event box.
// Without plcoAllowAutomation the bar takes no clicks at all, the event box included.
void TOndaveraControlBar::Click() {
    if (!playbackControl_->GetOptions().Contains(plcoAllowAutomation)) {
        return;
    }
    const QPoint p = mouseDown_;
    if (Options.Contains(cboSeparateAutomationButtons)) {
        if (Hit(hits_[hitAssist], p)) {
            playbackControl_->SetAutomation(false);
        } else if (Hit(hits_[hitAuto], p)) {
            playbackControl_->SetAutomation(true);
        }
    } else if (Hit(hits_[hitAuto], p)) {
        playbackControl_->SetAutomation(!playbackControl_->GetAutomation());
    }
    // Read again because the step above may have changed it. The rectangles are still those of the
    // last paint, so the tests below check the mode as well. The transport starts two pixels right
    // of the mode button, so the click that switched the mode cannot also press it.
    const bool automation = playbackControl_->GetAutomation();
    if (automation && Hit(hits_[hitPlay], p)) {
        playbackControl_->AutomationPlay();
    } else if (automation && Hit(hits_[hitNext], p)) {
        playbackControl_->AutomationNext();
    } else if (automation && Hit(hits_[hitStop], p)) {
        playbackControl_->AutomationStop();
    } else if (!automation && Hit(hits_[hitAssistNext], p)) {
        playbackControl_->AssistNext();
    } else if (Hit(hits_[hitEvent], p)) {
        // The dialog is a hook that may be unset; the click then does nothing.
        if (PanelDialogs().ShowEventScheduler) {
            PanelDialogs().ShowEventScheduler(this, playbackControl_->GetIndex(), Ref<IInterface>(eventList_),
                                              instance_);
        }
    }
}

} // namespace ondavera
