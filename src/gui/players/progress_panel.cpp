/*
 * Shows the progress bar of the first suitable active player, or an idle frame when there is none.
 * A timer drives it: Tick picks the player and requests a repaint only if the player or its fills
 * differ from what paintEvent last recorded.
 */
#include "gui/players/progress_panel.h"

#include "core/object/interface_id.h"
#include "core/services/cart_wall_intf.h"
#include "core/services/engine_intf.h"
#include "core/services/player_control_intf.h"
#include "core/settings/configuration.h"
#include "gui/framework/application.h"
#include "gui/framework/progress_bar_paint.h"
#include "gui/framework/qt_colors.h"

#include <QPainter>

#include <algorithm>

namespace ondavera {

TProgressPanel::TProgressPanel(QWidget* parent, const Ref<IEngine>& iEngine, IInstanceData* iInstance)
    : QWidget(parent), engine_(iEngine), instance_(iInstance) {
    // Qt no longer clears the background with this attribute, so paintEvent has to cover the whole
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(32);
    Ref<IConfiguration> config = instance_->GetConfig();
    Options = ReadProgressBarOptions(*config, ccGUI, "ProgressBar", "", DefaultProgressPanelOptions);
    interval_ =
        std::max(1, static_cast<int>(config->ReadInteger(ccGUI, "ProgressBar", "UpdateInterval", 100)));
    LoadColors({"ProgressBar"});
    timer_.SetInterval(std::chrono::milliseconds(std::max(interval_, MinimumTimerInterval)));
    timer_.SetOnTimer([this] { RunGuarded("TProgressPanel.Timer", [this] { Tick(); }); });
    timer_.Start();
}

TProgressPanel::~TProgressPanel() {
    // The timer's callback captures this, so it is stopped before the members go away.
    timer_.Stop();
}

void TProgressPanel::LoadColors(const std::vector<std::string>& iSections) {
    ReadProgressBarColorsEx(*instance_->GetConfig(), ccSkin, iSections, Colors, DefaultProgressBarColors);
    // Without a player the fills are empty whatever the colours, so Tick would not notice a skin
    // change on an idle panel.
    update();
}

void TProgressPanel::Tick() {
    const std::vector<IPlayerControl*> players = engine_->GetActivePlayers().GetPlayers();
    if (Options.Contains(pboAutoHide)) {
        // The timer keeps ticking while the panel is hidden, which is how it reappears once a
        // player becomes active.
        setVisible(!players.empty());
    } else if (!isVisible() && parentWidget()) {
        // Showing a widget without a parent would open it as a separate window.
        show();
    }
    shown_ = nullptr;
    for (IPlayerControl* player : players) {
        if (Options.Contains(pboIgnoreCartwall) && dynamic_cast<ICartPlayerControl*>(player)) {
            continue;
        }
        shown_ = player;
        break;
    }
    if (!painted_ || shown_ != paintedPlayer_ || Fills(shown_) != paintedBar_) {
        update();
    }
}

// The current width and height go into the layout, so a resize can change the result too.
std::vector<TBarFill> TProgressPanel::Fills(IPlayerControl* player) const {
    if (!player) {
        return {};
    }
    return LayoutProgressBar(TakeProgressBarSnapshot(player->GetItem(), instance_, player->GetSource()),
                             player->GetHookMode(), Options, Colors, TBarRect{0, 0, width(), height()});
}

void TProgressPanel::paintEvent(QPaintEvent*) {
    RunGuarded("TProgressPanel.Paint", [this] {
        QPainter painter(this);
        painted_ = true;
        paintedPlayer_ = shown_;
        paintedBar_.clear();
        if (shown_) {
            const TProgressBarSnapshot snapshot =
                TakeProgressBarSnapshot(shown_->GetItem(), instance_, shown_->GetSource());
            // The recorded fills come from the same snapshot that is painted, so the next Tick
            // compares against what is on screen.
            paintedBar_ = LayoutProgressBar(snapshot, shown_->GetHookMode(), Options, Colors,
                                            TBarRect{0, 0, width(), height()});
            PaintProgressBar(snapshot, true, shown_->GetHookMode(), Options, Colors, rect(), painter);
            return;
        }
        painter.fillRect(rect(), ToQColor(Colors.Idle));
        painter.setPen(ToQColor(Colors.Border));
        // A one-pixel pen draws the right and bottom edges just outside the given size, so the
        // rectangle is one smaller to keep them visible.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    });
}

} // namespace ondavera
