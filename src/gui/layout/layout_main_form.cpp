#include "gui/layout/layout_main_form.h"

#include "core/instance/instance.h"
#include "core/log/logger.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/application.h"
#include "gui/framework/tool_window.h"
#include "gui/layout/layout_designer.h"
#include "gui/layout/layout_rules.h"
#include "gui/players/interactive_players.h"
#include "gui/players/progress_panel.h"
#include "gui/playlist/playback_form.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace ondavera {

namespace {

bool designerMode = false;

TLayoutRect ToLayoutRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// What a window of the largest screen can show of its client area.
TLayoutRect ScreenArea() {
    int width = 0;
    int height = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        width = std::max(width, screen->availableGeometry().width());
        height = std::max(height, screen->availableGeometry().height());
    }
    return {0, 0, width, height};
}

// Into the client area. A control made as a window of its own carries the window system's
// default window size there; it takes its preferred size instead, where it has one.
void PlaceIn(QWidget* control, QWidget* client) {
    const bool window = control->isWindow();
    control->setParent(client);
    if (window && control->sizeHint().isValid()) {
        control->resize(control->sizeHint());
    }
}

// A player panel has no preferred width of its own.
constexpr int DefaultPlayerWidth = 200;

} // namespace

bool LayoutDesignerMode() {
    return designerMode;
}

void SetLayoutDesignerMode(bool iOn) {
    designerMode = iOn;
}

TLayoutMainForm::TLayoutMainForm() = default;

TLayoutMainForm::~TLayoutMainForm() {
    // The designer works on LayoutObjects: it goes first.
    delete designer_;
    designer_ = nullptr;
}

void TLayoutMainForm::Create() {
    // The toolbar is placed like every other object, out of the window's own arrangement.
    layout()->removeWidget(tbMain);
    tbMain->setParent(ClientArea());
    tbMain->show();
    DesignerMode = LayoutDesignerMode();
    created_ = true;
    TMainForm::Create();
    tbMain->adjustSize();
    LoadBackground();
}

void TLayoutMainForm::LoadBackground() {
    const std::string file = Instance()->GetConfig()->ReadString(ccSkin, "MainWindow", "Background", "");
    if (file.empty()) {
        return;
    }
    QPixmap picture;
    if (!picture.load(QString::fromStdString(file))) {
        // The window opens without it; the system log says why.
        if (Ref<ILogger> logger = Instance()->GetLogger()) {
            logger->SystemLog(lcWarning, FormatTr("The background picture %s could not be loaded.", file));
        }
        return;
    }
    imgBackground = new QLabel(ClientArea());
    imgBackground->setObjectName("imgBackground");
    imgBackground->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    imgBackground->setPixmap(picture);
    imgBackground->setMinimumSize(0, 0);
    imgBackground->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Only the picture is arranged: it fills the client area while the objects stay free.
    auto* fill = new QVBoxLayout(ClientArea());
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(imgBackground);
    imgBackground->lower();
}

QRect StoredLayoutRect(IConfiguration& iConfig, const std::string& iName, const QWidget& iControl) {
    const TLayoutRect current = ToLayoutRect(iControl.geometry());
    const TLayoutRect r = KeepInArea(ReadLayoutRect(iConfig, iName, current), ScreenArea());
    return {r.Left, r.Top, r.Width, r.Height};
}

void TLayoutMainForm::ApplyLayout(const std::string& iName, QWidget* iControl) {
    LayoutObjects.push_back({iName, iControl});
    iControl->setGeometry(StoredLayoutRect(*Instance()->GetConfig(), iName, *iControl));
}

void TLayoutMainForm::PlacePlaylist(int iIndex) {
    PlaceIn(PlaylistWindows[static_cast<std::size_t>(iIndex)], ClientArea());
}

void TLayoutMainForm::PlacePlayer(int iPlaylist, int iPlayer) {
    TOrdinaryPlayer* panel = PlayerPanels[static_cast<std::size_t>(iPlaylist)][static_cast<std::size_t>(iPlayer)];
    const bool window = panel->isWindow();
    PlaceIn(panel, ClientArea());
    if (window && !panel->sizeHint().isValid()) {
        panel->resize(DefaultPlayerWidth, panel->GetRequiredHeight());
    }
    panel->show();
    ApplyLayout(PlayerLayoutName(iPlaylist, iPlayer), panel);
}

void TLayoutMainForm::PlaceCartwall() {
    PlaceIn(CartWallForm, ClientArea());
}

void TLayoutMainForm::PlaceProgressPanel() {
    PlaceIn(ProgressPanel, ClientArea());
    ProgressPanel->show();
    ApplyLayout("ProgressBar", ProgressPanel);
}

void TLayoutMainForm::PlaceBrowser() {
    PlaceIn(BrowserHost()->GetWidget(), ClientArea());
}

void TLayoutMainForm::PlaceScreenObject(QWidget* iWindow) {
    PlaceIn(iWindow, ClientArea());
    iWindow->show();
}

void TLayoutMainForm::showEvent(QShowEvent* event) {
    const bool first = created_ && FirstShow;
    if (first && !layoutApplied_) {
        layoutApplied_ = true;
        RunGuarded("Start-up", [this](auto&&...) { ApplyFirstShowLayout(); });
    }
    TMainForm::showEvent(event);
    // One designer for the window's life: a later show finds it open already.
    if (first && DesignerMode && !designer_) {
        RunGuarded("Start-up", [this](auto&&...) { PlaceUnsavedAsOnAir(); });
        // The window takes its size (maximised, placed) after the first show: what was placed
        // here and not moved since follows the client area until then.
        ClientArea()->installEventFilter(this);
        RunGuarded("Start-up", [this](auto&&...) {
            designer_ = new TLayoutDesignerForm(this, &LayoutObjects, Instance());
            designer_->show();
        });
    }
}

bool TLayoutMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ClientArea() && event->type() == QEvent::Resize && !placedAsOnAir_.empty()) {
        RunGuarded("Layout", [this](auto&&...) { PlaceUnsavedAsOnAir(); });
    }
    return TMainForm::eventFilter(watched, event);
}

namespace {

// The height a widget takes when asked for `wanted`.
int TakenHeight(const QWidget& widget, int wanted) {
    return std::clamp(wanted, widget.minimumHeight(), std::max(widget.minimumHeight(), widget.maximumHeight()));
}

} // namespace

void TLayoutMainForm::PlaceUnsavedAsOnAir() {
    // A fresh folder has no layout: the designer starts from what the automatic on-air window
    // shows rather than from every object piled at the corner. Keys a section has still count.
    TOnAirLayoutInput input;
    input.Width = ClientArea()->width();
    input.Height = ClientArea()->height();
    input.ToolbarHeight = TakenHeight(*tbMain, tbMain->sizeHint().height());
    for (const auto& panels : PlayerPanels) {
        input.PlayerCounts.push_back(static_cast<int>(panels.size()));
        for (const TOrdinaryPlayer* panel : panels) {
            input.PlayerHeight = std::max(input.PlayerHeight, TakenHeight(*panel, panel->GetRequiredHeight()));
        }
    }
    // A playlist without players is a playlist still.
    input.PlayerCounts.resize(std::max(input.PlayerCounts.size(), PlaylistWindows.size()));
    if (ProgressPanel) {
        input.ProgressHeight = std::max(1, TakenHeight(*ProgressPanel, ProgressPanel->sizeHint().height()));
    }
    if (CartWallForm && !CartwallOwnWindow && CartWallForm->isVisibleTo(this)) {
        input.CartwallHeight = TakenHeight(*CartWallForm, CartWallForm->DefaultHeight());
    }
    for (QWidget* window : ScreenObjects) {
        const auto* tool = dynamic_cast<TBaseToolWindowForm*>(window);
        input.ScreenObjects.emplace_back(ScreenObjectLayoutName(window->property("tag").toInt()),
                                         tool ? tool->GetDefaultHeight() : window->sizeHint().height());
    }
    Ref<IConfiguration> config = Instance()->GetConfig();
    const bool first = placedAsOnAir_.empty();
    for (const auto& [name, place] : OnAirLayout(input)) {
        for (const TLayoutObject& object : LayoutObjects) {
            QWidget* control = object.Control;
            if (object.Name != name || !control) {
                continue;
            }
            const auto placed = placedAsOnAir_.find(control);
            // Once moved, by the designer or by hand, an object stays where it was put.
            if (!first && (placed == placedAsOnAir_.end() || placed->second != control->geometry())) {
                continue;
            }
            const TLayoutRect r = KeepInArea(ReadLayoutRect(*config, name, place), ScreenArea());
            control->setGeometry(r.Left, r.Top, r.Width, r.Height);
            placedAsOnAir_[control] = control->geometry();
        }
    }
}

void TLayoutMainForm::ApplyFirstShowLayout() {
    QWidget* browser = BrowserHost()->GetWidget();
    browser->show();
    ApplyLayout("Browser", browser);
    ApplyLayout("Toolbar", tbMain);
    for (QWidget* window : ScreenObjects) {
        ApplyLayout(ScreenObjectLayoutName(window->property("tag").toInt()), window);
    }
    for (std::size_t i = 0; i < PlaylistWindows.size(); ++i) {
        ApplyLayout(PlaylistLayoutName(static_cast<int>(i)), PlaylistWindows[i]);
    }
    if (CartWallForm && !CartwallOwnWindow) {
        CartWallForm->setVisible(CartwallEmbeddedOptions.Contains(cweoVisibleAtStartup));
        ApplyLayout("Cartwall", CartWallForm);
    }
}

} // namespace ondavera
