/*
 * Paints one player as a panel with name, state, countdown, titles, progress bar and buttons, and
 * turns mouse presses into player commands. A change message leads to UpdateState, which copies
 * the player's facts into members, derives caption and colours from them and goes on to
 * UpdateTime. The timer calls UpdateTime directly while something is moving, and that method
 * decides whether to repaint everything, only the bar or nothing. paintEvent draws from the copied
 * facts and records what it painted and where the time and the buttons lie. The mouse handlers
 * rely on those rectangles, so hits follow the last full paint.
 */
#include "gui/players/player_panel.h"

#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"
#include "core/services/player_control_intf.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "gui/framework/application.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/progress_bar_paint.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/window_queue.h"
#include "gui/players/null_output_notice.h"
#include "playlist/items/ramp_times.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/audio_source.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ondavera {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr TColor ButtonActiveDefault = 0xFFB080;

// The system colours are not plain RGB: they never fill the background.
bool PlainColor(TColor color) {
    // Any bit in the top byte rules a colour out: 0x00FFB080 passes, 0x80000001 does not.
    return color != TPlayer::clNone && (color & 0xFF000000u) == 0;
}

} // namespace

TPanelDialogs& PanelDialogs() {
    // One set of hooks shared by every panel and created on the first call. A hook may be unset,
    // so HandleMessage tests OpenAdvancedPFL before calling it.
    static TPanelDialogs dialogs;
    return dialogs;
}

void DrawPlayerButton(QPainter& painter, const QRect& rect, TColor color, TPlayerButton button) {
    // The rectangle is drawn in by half a pixel so that the one pixel outline falls on whole
    // pixels. The glyph takes 80 percent of the shorter side, rounded down, and is centred: a 24
    // pixel button gets a 19 pixel glyph at offset 2. A side of one pixel gives size 0 and no
    // glyph is looked up.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(ToQColor(color));
    painter.setPen(Qt::black);
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
    const int size = static_cast<int>(0.8 * std::min(rect.width(), rect.height()));
    if (size > 0) {
        const QImage& glyph = PNGStore().GetSizedPNG("button_" + PlayerButtonIconName(button), size);
        if (!glyph.isNull()) {
            painter.drawImage(QPoint(rect.left() + (rect.width() - glyph.width()) / 2,
                                     rect.top() + (rect.height() - glyph.height()) / 2),
                              glyph);
        }
    }
    painter.restore();
}

void DrawTextButton(QPainter& painter, const QRect& rect, TColor color, const std::string& caption) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(ToQColor(color));
    painter.setPen(Qt::black);
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
    const QRect inner = rect.adjusted(5, 5, -5, -5);
    // A caption wider than the button is cut at the inner margin instead of running over the
    // outline. The restore below also lifts this clip for the caller.
    painter.setClipRect(inner);
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, Q(caption));
    painter.restore();
}

TPlayer::TPlayer(QWidget* parent, const std::string& iSection, IPlayerControl* iPlayerControl,
                 IInstanceData* iInstance, TPlayerOptions iDefaultOptions, TPlayerButtons iDefaultButtons)
    : QWidget(parent), instance_(iInstance), playerControl_(iPlayerControl), section_(iSection) {
    // Qt does not clear the widget before painting, so paintEvent has to fill the whole rectangle
    // itself, including the corners outside the rounded border.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    for (auto& state : fonts_) {
        state[pfcName] = TFont{"Arial", 48, 0, 0};
        state[pfcTime] = TFont{"Arial", 32, 0, 0};
        state[pfcTitle] = TFont{"Arial", 12, fsBold, 0};
        state[pfcArtist] = TFont{"Arial", 12, fsBold, 0};
        state[pfcState] = TFont{"Arial Narrow", 20, 0, 0};
    }
    const TColor playerColor = playerControl_->GetColor();
    for (int s = 0; s <= psNext; ++s) {
        // Playing, fading, end of file and pre-listen start with the player's own colour, the
        // other states with the button face colour. These are only starting values; LoadSkin may
        // replace each of them.
        const bool own = s == psPlaying || s == psFading || s == psEOF || s == psPFL;
        StateColors[s] = own ? playerColor : clBtnFace;
    }
    ButtonColors.fill(clBtnFace);
    ButtonActiveColors.fill(ButtonActiveDefault);
    Ref<IConfiguration> config = instance_->GetConfig();
    PlayerOptions = ReadPlayerOptions(*config, ccGUI, section_, iDefaultOptions);
    ProgressBarOptions =
        ReadProgressBarOptions(*config, ccGUI, section_, "ProgressBar", DefaultProgressBarOptions);
    ShownButtons = ReadPlayerButtons(*config, ccGUI, section_, iDefaultButtons);
    DisplayMode = ReadPlayerDisplayMode(*config, ccGUI, section_, dmRemain, "DisplayMode");
    // The member's present value is passed as the default, so a missing setting leaves the format
    // it was initialised with.
    TimeFormatRemain = config->ReadString(ccGUI, section_, "TimeFormatRemain", TimeFormatRemain);
    TimeFormatElapsed = config->ReadString(ccGUI, section_, "TimeFormatElapsed", TimeFormatElapsed);
    TimeFormatRamp = config->ReadString(ccGUI, section_, "TimeFormatRamp", TimeFormatRamp);
    queue_ =
        CreateWindowQueue(instance_, "TPlayer", [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    // A player control that is not observable sends no messages here; such a panel is then
    // refreshed only by the timer and by direct calls. The destructor repeats the same cast to
    // undo the subscription.
    if (auto* observable = dynamic_cast<IObservable*>(playerControl_)) {
        queue_->Subscribe(observable);
    }
    timer_.SetInterval(std::chrono::milliseconds(100));
    timer_.SetOnTimer([this] { OnTimer(); });
    timer_.Start();
    // This comes last because it reads the colours, options and display mode set above.
    UpdateState();
}

TPlayer::~TPlayer() {
    // Timer and queue both hold callbacks with a bare pointer to this panel, so they are shut down
    // before anything else. The subscription has to go while the queue still exists. The
    // pre-listen dialog is closed at the end, when no message can open another one.
    timer_.Stop();
    if (auto* observable = dynamic_cast<IObservable*>(playerControl_)) {
        queue_->Unsubscribe(observable);
    }
    queue_.reset();
    CloseAdvancedPFL();
}

void TPlayer::LoadSkin(const std::vector<std::string>& iSections) {
    // Each read hands in the present value as its fallback, so a key the skin does not name keeps
    // what the panel already had. Loading a second skin therefore builds on the first and does not
    // return to the constructor's defaults.
    Ref<IConfiguration> config = instance_->GetConfig();
    for (int s = 0; s <= psNext; ++s) {
        StateColors[s] = config->ReadColorEx(
            ccSkin, iSections, PlayerStateToStr(static_cast<TPlayerState>(s)) + "Color", StateColors[s]);
    }
    for (int b = 0; b <= btnNext; ++b) {
        const std::string name = PlayerButtonName(static_cast<TPlayerButton>(b));
        ButtonColors[b] = config->ReadColorEx(ccSkin, iSections, name + "ButtonColor", ButtonColors[b]);
        ButtonActiveColors[b] =
            config->ReadColorEx(ccSkin, iSections, name + "ButtonActiveColor", ButtonActiveColors[b]);
    }
    ReadProgressBarColorsEx(*config, ccSkin, iSections, ProgressBarColors, ProgressBarColors);
    BorderColor = config->ReadColorEx(ccSkin, iSections, "BorderColor", BorderColor);
    BorderRadius = config->ReadIntegerEx(ccSkin, iSections, "BorderRadius", BorderRadius);
    BackgroundColor = config->ReadColorEx(ccSkin, iSections, "BackgroundColor", BackgroundColor);
    RampPrefix = config->ReadStringEx(ccSkin, iSections, "RampPrefix", RampPrefix);
    for (int c = 0; c <= pfcState; ++c) {
        const std::string category = PlayerFontCategoryName(static_cast<TPlayerFontCategory>(c));
        for (int s = 0; s <= psNext; ++s) {
            // The generic font first, the state's own overriding it.
            TFont& font = fonts_[s][c];
            config->ReadFontEx(ccSkin, iSections, category, font);
            config->ReadFontEx(ccSkin, iSections, PlayerStateToStr(static_cast<TPlayerState>(s)) + category,
                               font);
        }
    }
    ButtonSize = config->ReadIntegerEx(ccSkin, iSections, "ButtonSize", ButtonSize);
    ProgressBarHeight = config->ReadIntegerEx(ccSkin, iSections, "ProgressBarHeight", ProgressBarHeight);
    ProgressBarMargin = config->ReadIntegerEx(ccSkin, iSections, "ProgressBarMargin", ProgressBarMargin);
    // New fonts, button size and bar height can change GetRequiredHeight, so the owner is told
    // before the panel refreshes itself.
    if (OnLayoutChange) {
        OnLayoutChange();
    }
    UpdateState();
}

int TPlayer::GetRequiredHeight() const {
    // The tallest font over all states counts, not the one of the present state, so a state change
    // never needs a different height. Name, state and time share one line and count once. With
    // title 18, artist 18, tallest name 70, bar 10, margin 2 and buttons 24 the sum is 18 + 18 +
    // 70 + 5 + 10 + 2 + 26 + 2 = 151.
    int t = 0, a = 0, n = 0;
    for (const auto& state : fonts_) {
        t = std::max(t, QFontMetrics(ToQtFont(state[pfcTitle])).height());
        a = std::max(a, QFontMetrics(ToQtFont(state[pfcArtist])).height());
        for (TPlayerFontCategory c : {pfcName, pfcState, pfcTime}) {
            n = std::max(n, QFontMetrics(ToQtFont(state[c])).height());
        }
    }
    int height = t + a + n + 5;
    if (ProgressBarOptions.Contains(pboEnabled)) {
        height += ProgressBarHeight;
    }
    height += ProgressBarMargin;
    if (ShownButtons.Bits() != 0) {
        height += ButtonSize + 2;
    }
    return height + 2;
}

int TPlayer::BaseLine() const {
    return PlayerBaseLine(height(), ProgressBarMargin, ProgressBarHeight,
                          ProgressBarOptions.Contains(pboEnabled), ShownButtons.Bits() != 0, ButtonSize);
}

void TPlayer::TakeSnapshot() {
    // Gathers state, item and texts in one go, so caption, colour and painting agree with each
    // other until the next UpdateState. The playing position is not part of it; UpdateTime reads
    // that from the source. Without an item the texts are empty and the cue and colour facts keep
    // their defaults.
    IPlayerControl& p = *playerControl_;
    TPlayerFacts f;
    f.state = p.GetState();
    f.pfl = p.GetPFL();
    f.isNext = p.GetIsNext();
    f.hookActive = p.GetHookMode();
    f.controlOptions = p.GetOptions();
    item_ = p.GetItem();
    source_ = p.GetSource();
    // The pre-listen source is only asked for while pre-listen is on: asking builds one.
    pflSource_ = f.pfl ? p.GetPFLSource() : nullptr;
    name_ = p.GetCaption();
    errorMessage_ = f.state == psError ? p.GetErrorMessage() : std::string();
    f.hasItem = item_ != nullptr;
    title_.clear();
    artists_.clear();
    if (item_) {
        f.cueable = item_->IsCueable();
        // The cue-in is only asked of items that can be cued; for others it counts as zero.
        f.cueIn = f.cueable ? item_->GetCuePosition(ptCueIn) : TTimeValue{0};
        f.itemColored = item_->GetColored();
        f.itemColor = item_->GetColor();
        title_ = item_->GetTitle();
        artists_ = item_->GetArtistsString();
    }
    facts_ = f;
}

Ref<IAudioSource> TPlayer::ShownSource() const {
    // While pre-listen is on, time and bar follow the pre-listen source instead of the player's
    // own. The result may be null, so callers test it.
    return facts_.pfl ? pflSource_ : source_;
}

TColor TPlayer::GetStateColor() {
    return PlayerStateColor(facts_, StateColors, PlayerOptions);
}

std::string TPlayer::GetStateCaption() {
    return PlayerStateCaption(facts_);
}

TPlayerButtons TPlayer::GetButtons() {
    return ShownButtons;
}

QRect TPlayer::BarRect() const {
    const int b = ShownButtons.Bits() != 0 ? ButtonSize + 2 : 0;
    // Both corners are inside the rectangle. At 200 by 100 pixels with a bar of 10 and no buttons
    // it runs from (2, 88) to (197, 97), which is 196 wide and 10 high.
    return QRect(QPoint(2, height() - 2 - b - ProgressBarHeight), QPoint(width() - 3, height() - 3 - b));
}

std::vector<TBarFill> TPlayer::BarFills(const TProgressBarSnapshot& snapshot) const {
    const QRect r = BarRect();
    // Here right and bottom are the first pixels outside, computed from width and height because
    // QRect's right() and bottom() lie one pixel further in. The rectangle above becomes 2, 88,
    // 198, 98.
    return LayoutProgressBar(snapshot, facts_.hookActive, ProgressBarOptions, ProgressBarColors,
                             TBarRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
}

void TPlayer::UpdateState() {
    // The snapshot must come first: caption, colour and bar visibility are all derived from
    // facts_.
    TakeSnapshot();
    // A change of state may change any part of the panel.
    painted_ = false;
    caption_ = GetStateCaption();
    currentColor_ = GetStateColor();
    displayColor_ = currentColor_;
    // Pre-listen shows the bar even when the player itself is empty or in error, because the bar
    // then belongs to the pre-listen source.
    barVisible_ = ProgressBarOptions.Contains(pboEnabled) &&
                  (facts_.pfl || (facts_.state != psEmpty && facts_.state != psError));
    UpdateTime();
}

void TPlayer::UpdateTime() {
    timeText_.clear();
    // Starts from the steady colour on each call, so the end warning's flash goes out again when
    // EOFFlashOn says no.
    displayColor_ = currentColor_;
    const Ref<IAudioSource> shown = ShownSource();
    Ref<ICueableAudioSource> cueable = shown ? Query<ICueableAudioSource>(shown) : nullptr;
    if (item_ && shown && facts_.cueable && cueable) {
        const TTimeValue position = cueable->GetPosition();
        const bool truncate = PlayerOptions.Contains(poTruncateTime);
        std::string ramp;
        // An idle player shows its ramp only when the option asks for it. If no ramp text results,
        // the normal time display below takes over.
        if (facts_.pfl || PlayerOptions.Contains(poShowRampWhenIdle) || facts_.state == psPlaying ||
            facts_.state == psFading) {
            ramp = FormatRampTimesEx(item_, position, TimeFormatRamp, PlayerOptions.Contains(poNearestRamp),
                                     truncate, false);
        }
        if (!ramp.empty()) {
            timeText_ = RampPrefix + ramp;
        } else {
            TPlayerDisplayMode mode = DisplayMode;
            TTimeValue end;
            if (facts_.pfl) {
                end = cueable->GetDuration();
                // Pre-listen has no time of day at which it ends, so back time turns into
                // remaining time. Only the local copy changes; DisplayMode is back in force when
                // pre-listen ends.
                if (mode == dmBacktime) {
                    mode = dmRemain;
                }
            } else if (facts_.hookActive) {
                end = HookDisplayEnd(item_->GetDuration(), item_->GetCuePosition(ptHookOut),
                                     item_->GetCuePosition(ptHookFade));
            } else {
                end = item_->GetEffectiveDisplayEnd();
            }
            if (mode == dmBacktime) {
                // Back time is the clock time at which the end will be reached. At 14:00:00, with
                // the end at 180 seconds and the position at 60, it reads 14:02:00.
                const TDateTime at{instance_->FakeNow().Value + TimeValueToDateTime(end - position).Value};
                timeText_ = FormatDateTime("hh:nn:ss", at);
            } else {
                timeText_ =
                    PlayerTimeText(mode, position, end, TimeFormatElapsed, TimeFormatRemain, truncate);
            }
        }
    }
    if (PlayerOptions.Contains(poFlashEOFWarning) && item_) {
        const TTimeValue warning = playerControl_->GetEOFWarning();
        Ref<IAudioSource> considered;
        // A running player takes precedence over pre-listen. In other states without pre-listen
        // nothing is considered and the colour stays steady, as it does with a warning time of
        // zero.
        if (facts_.state == psPlaying || facts_.state == psFading) {
            considered = source_;
        } else if (facts_.pfl) {
            considered = pflSource_;
        }
        if (warning > TTimeValue{0} && considered && Query<ICueableAudioSource>(considered)) {
            const Ref<IPlaylistItem> sourceItem = considered->GetItem();
            const TTimeValue end = sourceItem ? sourceItem->GetEffectiveDisplayEnd() : TTimeValue{0};
            if (EOFFlashOn(end, playerControl_->GetPosition(), warning)) {
                displayColor_ = StateColors[psFlashEOF];
            }
        }
    }
    // The clock ticks ten times a second while the text holds whole seconds and the bar
    // moves a pixel at a time: a tick that changes nothing shown paints nothing.
    if (!painted_ || timeText_ != paintedTime_ || displayColor_ != paintedColor_) {
        update();
        return;
    }
    // Text and colour are unchanged at this point, so only the bar can differ. Its computed fills
    // are compared with the painted ones, and a step smaller than a pixel changes nothing. A bar
    // that has lost its source yields no fills, which differs from a painted bar and clears the
    // strip.
    const Ref<IAudioSource> barSource = barVisible_ ? ShownSource() : nullptr;
    std::vector<TBarFill> fills;
    if (barSource) {
        fills = BarFills(TakeProgressBarSnapshot(item_, instance_, barSource));
    }
    if (fills != paintedBar_) {
        update(BarRect());
    }
}

void TPlayer::OnTimer() {
    RunGuarded("TPlayer.Timer", [&] {
        const Ref<IAudioSource> shown = ShownSource();
        if (shown) {
            if (Ref<IDynamicTitle> dynamic = Query<IDynamicTitle>(shown)) {
                std::string title = dynamic->GetDynamicTitle();
                // An empty title keeps the last one shown. The text is not part of UpdateTime's
                // comparison, so a new title has to ask for the repaint itself.
                if (!title.empty() && title != dynamicTitle_) {
                    dynamicTitle_ = std::move(title);
                    update();
                }
            }
        }
        // Back time moves on while the player stands still, because the clock does, so it needs
        // refreshing without a playing source as well.
        if ((shown && shown->GetIsPlaying()) || DisplayMode == dmBacktime) {
            UpdateTime();
        }
    });
}

void TPlayer::CloseAdvancedPFL() {
    if (pflDialog_) {
        // The member is cleared before the dialog closes, so a nested call during close() finds
        // nothing and the dialog is deleted only once.
        QWidget* dialog = pflDialog_;
        pflDialog_ = nullptr;
        dialog->close();
        delete dialog;
    }
}

void TPlayer::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    const std::string& type = iMessage->GetMessageType();
    if (type == "PLAYERCONTROL_CHANGE") {
        UpdateState();
        if (!outputNoticed_ && (facts_.state == psPlaying || facts_.state == psFading)) {
            // Set before the call, so the notice is tried once for this panel, at the first change
            // message that finds it playing or fading, and not again at later starts.
            outputNoticed_ = true;
            NoticeNullOutput(instance_, *playerControl_, OutputRole());
        }
    } else if (type == "PLAYERCONTROL_PFLON") {
        // Messages may repeat: an open dialog is kept and not opened a second time.
        if (PlayerOptions.Contains(poAdvancedPFL) && !pflDialog_ && PanelDialogs().OpenAdvancedPFL) {
            pflDialog_ = PanelDialogs().OpenAdvancedPFL(this, PFLHostPanel, instance_, playerControl_,
                                                        "PFL " + playerControl_->GetCaption());
        }
    } else if (type == "PLAYERCONTROL_PFLOFF") {
        CloseAdvancedPFL();
    }
}

std::string TPlayer::TitleText() const {
    if (facts_.state == psError) {
        return errorMessage_;
    }
    // The last dynamic title stays stored, so the shown source is asked whether it still supplies
    // titles. With the dynamic title "Song" and the item title "Stream" the line reads "Song
    // [Stream]".
    if (!dynamicTitle_.empty() && ShownSource() && Query<IDynamicTitle>(ShownSource())) {
        return title_.empty() ? dynamicTitle_ : dynamicTitle_ + " [" + title_ + "]";
    }
    return title_;
}

const TFont& TPlayer::TextFont(TPlayerFontCategory category) const {
    return fonts_[PlayerFontState(facts_)][category];
}

void TPlayer::paintEvent(QPaintEvent* event) {
    // Eleven times a second while a player plays: written only when asked for.
    if (DebugCategoryOn(TDebugCategory::Paint)) {
        DebugLog("Paint: Player " + name_);
    }
    // A tick that moved the bar only repaints the bar's strip: the texts are not laid out.
    const QRect bar = BarRect();
    // Qt clips painting to the requested region, so the fills below leave the texts outside the
    // strip standing. After UpdateState painted_ is false and the full path runs, even if only the
    // strip was requested.
    const bool barOnly = painted_ && bar.contains(event->rect());
    // The window's backing store is the off-screen bitmap: nothing reaches the screen before
    // the paint is complete.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const int w = width();
    const int h = height();
    if (PlainColor(BackgroundColor)) {
        painter.fillRect(rect(), ToQColor(BackgroundColor));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(ToQColor(displayColor_));
    painter.setPen(ToQColor(BorderColor));
    painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), BorderRadius / 2.0, BorderRadius / 2.0);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const int y = BaseLine();
    auto paintBar = [&](const QRect& r) {
        // The fills are remembered on both paths, because UpdateTime compares against them to
        // decide on the next bar repaint.
        paintedBar_.clear();
        if (const Ref<IAudioSource> source = barVisible_ ? ShownSource() : nullptr) {
            const TProgressBarSnapshot snapshot = TakeProgressBarSnapshot(item_, instance_, source);
            paintedBar_ = BarFills(snapshot);
            PaintProgressBar(snapshot, false, facts_.hookActive, ProgressBarOptions, ProgressBarColors, r, painter);
        }
    };
    auto drawOnBase = [&](const TFont& font, int x, const std::string& text) {
        const QFont qf = ToQtFont(font);
        painter.setFont(qf);
        painter.setPen(ToQColor(font.Color));
        // Qt places text by its baseline, while y is the bottom edge of the line. Lifting each
        // text by its own descent lets fonts of different sizes stand on the same bottom edge. The
        // returned width tells where the next text can begin.
        painter.drawText(x, y - QFontMetrics(qf).descent(), Q(text));
        return QFontMetrics(qf).horizontalAdvance(Q(text));
    };
    if (barOnly) {
        paintBar(bar);
        return;
    }
    int x = 4;
    const TFont& nameFont = TextFont(pfcName);
    if (!name_.empty() && nameFont.Size >= 1) {
        x = drawOnBase(nameFont, 4, name_) + 16;
    }
    // Cleared first, so that a click cannot change the display mode when no time is shown.
    timeRect_ = QRect();
    int stateEnd = w - 4;
    const TFont& timeFont = TextFont(pfcTime);
    if (!timeText_.empty() && timeFont.Size > 0) {
        const QFontMetrics metrics(ToQtFont(timeFont));
        const int tx = w - metrics.horizontalAdvance(Q(timeText_)) - 4;
        drawOnBase(timeFont, tx, timeText_);
        timeRect_ = QRect(QPoint(tx, y - metrics.height()), QPoint(w - 5, y));
        // The time is placed before the state text, which gets only what is left between the name
        // and the time.
        stateEnd = tx - 4;
    }
    const TFont& stateFont = TextFont(pfcState);
    if (!caption_.empty() && stateFont.Size > 0 && stateEnd > x) {
        // The countdown keeps its place: on a narrow panel (a cart on a short screen) the state
        // text gets smaller, down to half its size, and is cut short after that.
        TFont fitted = stateFont;
        const QString text = Q(caption_);
        // A 20 point font shrinks step by step to 10 at the least; text that is still too wide is
        // then elided.
        while (fitted.Size > std::max(1, stateFont.Size / 2) &&
               QFontMetrics(ToQtFont(fitted)).horizontalAdvance(text) > stateEnd - x) {
            --fitted.Size;
        }
        const QFont qf = ToQtFont(fitted);
        const QString shown = QFontMetrics(qf).elidedText(text, Qt::ElideRight, stateEnd - x);
        painter.save();
        painter.setClipRect(QRect(x, 0, stateEnd - x, h));
        drawOnBase(fitted, x, shown.toStdString());
        painter.restore();
    }
    if (item_) {
        const std::string title = TitleText();
        std::array<std::pair<std::string, TPlayerFontCategory>, 2> lines{
            {{title, pfcTitle}, {artists_, pfcArtist}}};
        if (PlayerOptions.Contains(poSwapArtistTitle)) {
            std::swap(lines[0], lines[1]);
        }
        painter.save();
        painter.setClipRect(rect().adjusted(2, 2, -2, -2));
        titleRect_ = QRect();
        int top = 4;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto& [text, category] = lines[l];
            const TFont& font = TextFont(category);
            if (font.Size <= 0 || text.empty()) {
                continue;
            }
            const QFont qf = ToQtFont(font);
            painter.setFont(qf);
            painter.setPen(ToQColor(font.Color));
            const QFontMetrics metrics(qf);
            QRect drawn;
            if (facts_.state == psError && l == 0 && lines[1].first.empty()) {
                // The message says why the item cannot play: on a narrow panel (carts on a
                // short screen) it takes the empty line below too rather than being cut.
                const int bottom = std::max(top + metrics.height(), y - QFontMetrics(ToQtFont(nameFont)).ascent());
                painter.drawText(QRect(4, top, w - 8, bottom - top), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                 Q(text), &drawn);
            } else {
                painter.drawText(4, top + metrics.ascent(), Q(text));
                drawn = QRect(4, top, metrics.horizontalAdvance(Q(text)), metrics.height());
            }
            if (l == 0) {
                // This is the rectangle of the upper line, which holds the artist when the two
                // lines are swapped. It stays empty when that line is skipped.
                titleRect_ = drawn;
            }
            // QRect's bottom is the last row inside, so adding 2 leaves one free row: a line at 4
            // with height 18 ends at 21 and the next starts at 23.
            top = drawn.bottom() + 2;
        }
        painter.restore();
    }
    paintBar(bar);
    // Recorded only after a full paint; the bar path returns earlier and leaves text and colour as
    // they were. UpdateTime skips repaints on the strength of these values, so they must match
    // what was really drawn.
    paintedTime_ = timeText_;
    paintedColor_ = displayColor_;
    painted_ = true;
    // An empty rectangle contains no point, so buttons that are hidden or not drawn this time
    // cannot be hit.
    buttonRects_.fill(QRect());
    const TPlayerButtons buttons = GetButtons();
    if (buttons.Bits() != 0) {
        // A panel too narrow for the whole row (a cart on a short screen) draws smaller buttons,
        // each in its place, rather than buttons cut or covering one another.
        int count = 0;
        for (int b = 0; b <= btnNext; ++b) {
            // btnJump is left out of the count because neither row below places it.
            if (b != btnJump && buttons.Contains(static_cast<TPlayerButton>(b))) {
                ++count;
            }
        }
        // With a width of 124, ten buttons and a ButtonSize of 24, each button gets (124 - 4) / 10
        // = 12 pixels.
        const int size = std::max(1, std::min(ButtonSize, (w - 4) / std::max(count, 1)));
        const int top = h - 2 - size;
        auto place = [&](TPlayerButton button, int left) {
            const QRect r(left, top, size, size);
            // Active is tested before enabled, so an active button is drawn and can be clicked
            // whether or not it counts as enabled. One that is neither leaves a gap, because the
            // loops below move on regardless and the other buttons keep their places.
            const bool active = PlayerButtonActive(button, facts_);
            if (active) {
                DrawPlayerButton(painter, r, ButtonActiveColors[button], button);
            } else if (PlayerButtonEnabled(button, facts_)) {
                DrawPlayerButton(painter, r, ButtonColors[button], button);
            } else {
                return;
            }
            buttonRects_[button] = r;
        };
        int left = 2;
        for (TPlayerButton button : {btnPFL, btnLoop, btnHook, btnPrevious, btnNext}) {
            if (buttons.Contains(button)) {
                place(button, left);
                left += size;
            }
        }
        int right = w - 2;
        // This row grows leftwards from the right edge, so the first button listed, btnStart, ends
        // up rightmost.
        for (TPlayerButton button : {btnStart, btnPause, btnFadeOut, btnStop, btnClose}) {
            if (buttons.Contains(button)) {
                right -= size;
                place(button, right);
            }
        }
    }
}

void TPlayer::Run(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        // The engine refused: say why where the presenter looks, not silently.
        if (Ref<ILogger> logger = instance_->GetLogger()) {
            logger->SystemLog(lcError, e.what());
        }
        DebugLog(std::string("Player command refused: ") + e.what());
    }
}

bool TPlayer::HandleButtonPress(const QPoint& point) {
    // Loop and hook are options of the player, not commands; their pcNone is never executed,
    // because the branch below toggles the option instead.
    static constexpr std::array<std::pair<TPlayerButton, TPlayerCommand>, 10> Order{{
        {btnPFL, pcPFLOnOff},
        {btnStart, pcStart},
        {btnPause, pcPause},
        {btnClose, pcClose},
        {btnStop, pcStop},
        {btnFadeOut, pcFadeOut},
        {btnPrevious, pcPrevious},
        {btnNext, pcNext},
        {btnLoop, pcNone},
        {btnHook, pcNone},
    }};
    const TPlayerButtons shown = GetButtons();
    for (const auto& [button, command] : Order) {
        if (!shown.Contains(button) || !buttonRects_[button].contains(point)) {
            continue;
        }
        // The init captures give the lambda ordinary variables, since C++17 does not let it
        // capture structured bindings.
        Run([&, button = button, command = command] {
            if (button == btnLoop || button == btnHook) {
                const TPlayerControlOption option = button == btnLoop ? poLoopAudio : poHookMode;
                TPlayerControlOptions options = playerControl_->GetOptions();
                options.Contains(option) ? options.Exclude(option) : options.Include(option);
                playerControl_->SetOptions(options);
            } else {
                playerControl_->ExecutePlayerCommand(command);
            }
        });
        // The press counts as used even if the player refused the command, so it is not also taken
        // for a click on the time.
        return true;
    }
    return false;
}

void TPlayer::StartDragging() {
    // Only arms the drag. mouseMoveEvent begins it once the pointer has gone far enough, and
    // releasing the button disarms it.
    dragPending_ = true;
}

void TPlayer::mousePressEvent(QMouseEvent* event) {
    RunGuarded("TPlayer.MouseDown", [&] {
        const QPoint point = event->position().toPoint();
        dragStart_ = point;
        if (event->button() != Qt::LeftButton || HandleButtonPress(point)) {
            // A negative position means there is no click to act on; release and double click test
            // for it.
            mouseDown_ = QPoint(-1, -1);
        } else {
            mouseDown_ = point;
        }
    });
}

void TPlayer::mouseMoveEvent(QMouseEvent* event) {
    RunGuarded("TPlayer.MouseMove", [&] {
        if (!dragPending_ || !(event->buttons() & Qt::LeftButton)) {
            return;
        }
        // The window system's threshold decides when a press becomes a drag.
        if ((event->position().toPoint() - dragStart_).manhattanLength() <
            QApplication::startDragDistance()) {
            return;
        }
        // Both are reset before the drag starts, because exec() runs its own event loop until the
        // drop. Further moves then cannot start a second drag, and a release is not taken for a
        // click on the time.
        dragPending_ = false;
        mouseDown_ = QPoint(-1, -1);
        if (SupportsData(InterfaceTraits<IPlaylist>::iid)) {
            StartDrag();
        }
    });
}

void TPlayer::StartDrag() {
    auto* drag = new QDrag(this);
    // The drag object takes over the mime data and Qt disposes of the drag itself, so neither is
    // deleted here.
    drag->setMimeData(new TListDragData(this));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void TPlayer::mouseReleaseEvent(QMouseEvent* event) {
    RunGuarded("TPlayer.Click", [&] {
        dragPending_ = false;
        // What counts is where the button went down, not where it was released.
        if (event->button() == Qt::LeftButton && mouseDown_.x() >= 0 && timeRect_.contains(mouseDown_)) {
            DisplayMode = NextDisplayMode(DisplayMode);
            UpdateTime();
        }
    });
}

void TPlayer::mouseDoubleClickEvent(QMouseEvent* event) {
    RunGuarded("TPlayer.DblClick", [&] {
        // Qt sends this event in place of the second press, so it is handled as a press first;
        // otherwise quick clicks on a button would lose every second one.
        mousePressEvent(event);
        if (event->button() == Qt::LeftButton && mouseDown_.x() >= 0 && timeRect_.contains(mouseDown_)) {
            DisplayMode = dmBacktime;
            // The first click's release has already advanced the mode, and back time overrides
            // that. Clearing the position keeps the second release from advancing it again.
            mouseDown_ = QPoint(-1, -1);
            UpdateTime();
        }
    });
}

void TPlayer::contextMenuEvent(QContextMenuEvent* event) {
    RunGuarded("TPlayer.Popup", [&] {
        if (popup_) {
            popup_->popup(event->globalPos());
        }
    });
}

bool TPlayer::SupportsData(const TGUID& iGUID) {
    // Asks the player itself and not the snapshot, so an item loaded or removed since the last
    // message is taken into account.
    return iGUID == InterfaceTraits<IPlaylist>::iid && playerControl_->GetItem() != nullptr;
}

Ref<IPersistentList> TPlayer::GetData(const TGUID& iGUID) {
    Ref<IPlaylistItem> item = iGUID == InterfaceTraits<IPlaylist>::iid ? playerControl_->GetItem() : nullptr;
    // The item can be gone since SupportsData said yes, so it is checked again here and its
    // absence raises an exception.
    if (!item) {
        throw EOndavera("Invalid data type");
    }
    // A copy: a list of its own would take the live item over with its lock.
    Ref<IPlaylist> list = instance_->GetFactory()->CreateTemporaryPlaylist();
    list->Add(Ref<IInterface>(item->Clone()));
    return Query<IPersistentList>(list);
}

} // namespace ondavera
