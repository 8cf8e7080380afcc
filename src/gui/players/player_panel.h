#pragma once

#include "core/object/message_queue.h"
#include "core/services/font.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/progress_bar.h"
#include "gui/lists/list_tree_view.h"
#include "gui/players/player_panel_rules.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QPainter;

namespace ondavera {

class IAudioSource;
class IPlayerControl;
class IPlaylistItem;

// The dialogs the panels and the control bar open; set by whoever provides them. An entry
// left empty opens nothing.
struct TPanelDialogs {
    // The advanced pre-listen dialog: a new window (owned by `owner`) embedded in `host` when
    // given; the panel closes it by deleting it.
    std::function<QWidget*(QWidget* owner, QWidget* host, IInstanceData* instance, IPlayerControl* player,
                           const std::string& caption)>
        OpenAdvancedPFL;
    // The event scheduler of a playlist, modal.
    std::function<void(QWidget* owner, int playlistIndex, const Ref<IInterface>& eventList,
                       IInstanceData* instance)>
        ShowEventScheduler;
};
TPanelDialogs& PanelDialogs();

// The shared button painting of the panels and the control bar: a rounded rectangle of
// radius 5 in `color` with a black frame, the glyph "button_<name>" or a centred caption.
void DrawPlayerButton(QPainter& painter, const QRect& rect, TColor color, TPlayerButton button);
void DrawTextButton(QPainter& painter, const QRect& rect, TColor color, const std::string& caption);

// The on-screen panel of one player: name, state, title and artist, a countdown, a progress
// bar and a row of buttons, coloured per state by the skin. Painting reads a snapshot taken
// when the player changes and on the timer, never the player itself.
class TPlayer : public QWidget, public IDragDataSource {
public:
    // The subclass's presets are the defaults the settings are read with.
    TPlayer(QWidget* parent, const std::string& iSection, IPlayerControl* iPlayerControl,
            IInstanceData* iInstance, TPlayerOptions iDefaultOptions = {},
            TPlayerButtons iDefaultButtons = {});
    ~TPlayer() override;

    IPlayerControl* PlayerControl() const { return playerControl_; }
    const std::string& Section() const { return section_; }

    virtual TColor GetStateColor();
    virtual std::string GetStateCaption();
    virtual TPlayerButtons GetButtons();
    virtual void LoadSkin(const std::vector<std::string>& iSections);

    int GetRequiredHeight() const;
    void UpdateState();
    void UpdateTime();
    void CloseAdvancedPFL();

    TPlayerOptions PlayerOptions;
    TProgressBarOptions ProgressBarOptions = DefaultProgressBarOptions;
    TPlayerButtons ShownButtons;
    TPlayerDisplayMode DisplayMode = dmRemain;
    std::string TimeFormatRemain = "nn:ss";
    std::string TimeFormatElapsed = "nn:ss";
    std::string TimeFormatRamp = "ss";
    std::array<TColor, psNext + 1> StateColors{};
    std::array<TColor, btnNext + 1> ButtonColors{};
    std::array<TColor, btnNext + 1> ButtonActiveColors{};
    TProgressBarColors ProgressBarColors = DefaultProgressBarColors;
    TColor BorderColor = 0;
    int BorderRadius = 4;
    TColor BackgroundColor = clNone;
    std::string RampPrefix = "R ";
    int ButtonSize = 36;
    int ProgressBarHeight = 24;
    int ProgressBarMargin = 8;
    QPointer<QWidget> PFLHostPanel;
    std::function<void()> OnLayoutChange;

    TFont& Font(TPlayerState state, TPlayerFontCategory category) { return fonts_[state][category]; }

    // What was computed and drawn last (tests and the subclasses read them).
    const std::string& StateCaption() const { return caption_; }
    const std::string& TimeText() const { return timeText_; }
    TColor DisplayColor() const { return displayColor_; }
    // The title line: the player's error message in psError, else the item's title with the
    // source's dynamic title in front.
    std::string TitleText() const;
    const TPlayerFacts& Facts() const { return facts_; }
    QRect TimeRect() const { return timeRect_; }
    // Where the title line's text was drawn, all of it (empty when none was).
    QRect TitleRect() const { return titleRect_; }
    QRect ButtonRect(TPlayerButton button) const { return buttonRects_[button]; }
    int BaseLine() const;
    QWidget* AdvancedPFL() const { return pflDialog_; }

    bool SupportsData(const TGUID& iGUID) override;
    Ref<IPersistentList> GetData(const TGUID& iGUID) override;

    static constexpr TColor clNone = 0x1FFFFFFF;

protected:
    // The panel's player's role in the device assignment.
    virtual TPlayerType OutputRole() const { return ptOrdinaryPlayer; }
    virtual void HandleMessage(const Ref<IBaseMessage>& iMessage);
    virtual void BuildPopupMenu(QMenu&) {}
    // The panel's own handling of a left press (subclasses replace it): buttons first, then
    // the press point is kept for a click on the time.
    bool HandleButtonPress(const QPoint& point);
    // A press that may become a drag; the drag begins once the pointer moved past the
    // window system's threshold.
    void StartDragging();
    // Carries the loaded item away.
    virtual void StartDrag();
    // Runs a command on the player; a refusal goes to the system log, never silently.
    void Run(const std::function<void()>& call);
    TVCLMessageQueue& Queue() { return *queue_; }
    IInstanceData* Instance() const { return instance_; }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    QPoint mouseDown_{-1, -1};
    QPoint dragStart_{-1, -1};
    bool dragPending_ = false;
    std::unique_ptr<QMenu> popup_;

private:
    void TakeSnapshot();
    void OnTimer();
    Ref<IAudioSource> ShownSource() const;
    QRect BarRect() const;
    std::vector<TBarFill> BarFills(const TProgressBarSnapshot& snapshot) const;
    const TFont& TextFont(TPlayerFontCategory category) const;

    IInstanceData* instance_;
    IPlayerControl* playerControl_;
    std::string section_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    TClockTimer timer_;
    std::array<std::array<TFont, pfcState + 1>, psNext + 1> fonts_;
    TPlayerFacts facts_;
    std::string name_;
    std::string title_;
    std::string artists_;
    std::string errorMessage_;
    std::string dynamicTitle_;
    Ref<IPlaylistItem> item_;
    Ref<IAudioSource> source_;
    Ref<IAudioSource> pflSource_;
    std::string caption_;
    std::string timeText_;
    TColor currentColor_ = 0;
    TColor displayColor_ = 0;
    bool barVisible_ = false;
    // What the last paint showed, so a tick repaints only what changed.
    std::string paintedTime_;
    TColor paintedColor_ = 0;
    std::vector<TBarFill> paintedBar_;
    bool painted_ = false;
    // Whether the player's output was looked at once it played (the null output says so once).
    bool outputNoticed_ = false;
    QRect timeRect_{-1, -1, 0, 0};
    QRect titleRect_;
    std::array<QRect, btnNext + 1> buttonRects_{};
    QPointer<QWidget> pflDialog_;
};

} // namespace ondavera
