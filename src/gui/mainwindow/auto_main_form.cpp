#include "gui/mainwindow/auto_main_form.h"

#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/tool_window.h"
#include "gui/players/interactive_players.h"
#include "gui/players/progress_panel.h"
#include "gui/playlist/playback_form.h"

#include <QGridLayout>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace ondavera {

namespace {
constexpr int Margin = 2;
constexpr int SplitterHeight = 2;
} // namespace

TAutoMainForm::TAutoMainForm() {
    auto* client = new QVBoxLayout(ClientArea());
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);
    pnlMain = new QWidget(ClientArea());
    pnlMain->setObjectName("pnlMain");
    client->addWidget(pnlMain, 1);
    gpPlayers = new QWidget(ClientArea());
    gpPlayers->setObjectName("gpPlayers");
    playersLayout_ = new QGridLayout(gpPlayers);
    playersLayout_->setContentsMargins(Margin, Margin, Margin, Margin);
    playersLayout_->setSpacing(Margin);
    client->addWidget(gpPlayers);

    auto* main = new QVBoxLayout(pnlMain);
    main->setContentsMargins(0, 0, 0, 0);
    spLeftRight = new QSplitter(Qt::Horizontal, pnlMain);
    spLeftRight->setObjectName("spLeftRight");
    main->addWidget(spLeftRight);
    pnlLeft = new QWidget(spLeftRight);
    pnlLeft->setObjectName("pnlLeft");
    // An explicit minimum, so the embedded cart wall's fixed height (8 rows of carts are taller
    // than most screens) squeezes the playlists instead of growing the window past its saved
    // size and off the screen, with the player row and status bar below the screen's edge.
    pnlLeft->setMinimumHeight(1);
    leftLayout_ = new QVBoxLayout(pnlLeft);
    leftLayout_->setContentsMargins(0, 0, 0, 0);
    leftLayout_->setSpacing(0);
    pnlPlaylists = new QWidget(pnlLeft);
    pnlPlaylists->setObjectName("pnlPlaylists");
    leftLayout_->addWidget(pnlPlaylists, 1);
    auto* playlists = new QVBoxLayout(pnlPlaylists);
    playlists->setContentsMargins(0, 0, 0, 0);
    spPlaylists = new QSplitter(Qt::Vertical, pnlPlaylists);
    spPlaylists->setObjectName("spPlaylists");
    spPlaylists->setHandleWidth(SplitterHeight);
    spPlaylists->setOpaqueResize(false);
    spPlaylists->setChildrenCollapsible(false);
    playlists->addWidget(spPlaylists);
    pnlRight = new QWidget(spLeftRight);
    pnlRight->setObjectName("pnlRight");
    rightLayout_ = new QVBoxLayout(pnlRight);
    rightLayout_->setContentsMargins(0, 0, 0, 0);
    rightLayout_->setSpacing(0);
    spLeftRight->addWidget(pnlLeft);
    spLeftRight->addWidget(pnlRight);
    spLeftRight->setChildrenCollapsible(false);
    spLeftRight->setStretchFactor(0, 1);
    spLeftRight->setStretchFactor(1, 0);
    spLeftRight->setSizes({1000, 276});
}

void TAutoMainForm::Create() {
    TMainForm::Create();
    for (auto& panels : PlayerPanels) {
        for (TOrdinaryPlayer* panel : panels) {
            panel->OnLayoutChange = [this] { AdjustPlayerRow(); };
        }
    }
    // Every player column as wide as the others.
    for (int c = 0; c < playerColumns_; ++c) {
        playersLayout_->setColumnStretch(c, 1);
        playersLayout_->setColumnMinimumWidth(c, 0);
    }
    if (PlaylistWindows.empty()) {
        pnlPlaylists->hide();
        gpPlayers->hide();
        if (CartWallForm && !CartwallOwnWindow) {
            leftLayout_->setStretchFactor(pnlPlaylists, 0);
            if (CartwallEmbeddedOptions.Contains(cweoStandaloneStretch)) {
                CartWallForm->setMaximumHeight(QWIDGETSIZE_MAX);
                CartWallForm->setMinimumHeight(0);
                leftLayout_->setStretchFactor(CartWallForm, 1);
            } else {
                leftLayout_->addStretch(1);
            }
        }
    }
    if (CartWallForm && !CartwallOwnWindow) {
        CartWallForm->setVisible(CartwallEmbeddedOptions.Contains(cweoVisibleAtStartup));
        if (!(PlaylistWindows.empty() && CartwallEmbeddedOptions.Contains(cweoStandaloneStretch))) {
            CartWallForm->setFixedHeight(CartWallForm->DefaultHeight());
        }
    }
    AdjustPlayerRow();
}

void TAutoMainForm::PlacePlaylist(int iIndex) {
    TPlaybackForm* window = PlaylistWindows[static_cast<std::size_t>(iIndex)];
    window->setContentsMargins(Margin, Margin, Margin, Margin);
    spPlaylists->addWidget(window);
}

void TAutoMainForm::PlacePlayer(int iPlaylist, int iPlayer) {
    TOrdinaryPlayer* panel = PlayerPanels[static_cast<std::size_t>(iPlaylist)][static_cast<std::size_t>(iPlayer)];
    panel->setParent(gpPlayers);
    playersLayout_->addWidget(panel, 0, playerColumns_++);
}

void TAutoMainForm::PlaceCartwall() {
    CartWallForm->setParent(pnlLeft);
    CartWallForm->setContentsMargins(Margin, Margin, Margin, Margin);
    CartWallForm->setFixedHeight(300);
    leftLayout_->addWidget(CartWallForm);
    CartWallForm->setVisible(true);
}

void TAutoMainForm::PlaceProgressPanel() {
    ProgressPanel->setContentsMargins(Margin, Margin, Margin, Margin);
    leftLayout_->addWidget(ProgressPanel);
}

void TAutoMainForm::PlaceBrowser() {
    QWidget* host = BrowserHost()->GetWidget();
    host->setParent(pnlRight);
    rightLayout_->insertWidget(rightTopCount_, host, 1);
}

void TAutoMainForm::PlaceScreenObject(QWidget* iWindow) {
    iWindow->setParent(pnlRight);
    iWindow->setContentsMargins(Margin, Margin, Margin, Margin);
    auto* tool = dynamic_cast<TBaseToolWindowForm*>(iWindow);
    if (tool) {
        iWindow->setFixedHeight(tool->GetDefaultHeight() + 2 * Margin);
    }
    // The window places the highest number first: each one goes before those of its side
    // already placed, so both sides show the screen object list in its order, top down.
    if (tool && tool->GetAlign() == twaBottom) {
        rightLayout_->insertWidget(rightLayout_->count() - rightBottomCount_++, iWindow);
    } else {
        rightLayout_->insertWidget(0, iWindow);
        ++rightTopCount_;
    }
}

void TAutoMainForm::FormResize() {
    TMainForm::FormResize();
    const int count = spPlaylists->count();
    if (count > 1) {
        const int available = pnlPlaylists->height() - (count - 1) * spPlaylists->handleWidth();
        const int each = pnlPlaylists->height() / count - SplitterHeight;
        QList<int> sizes;
        for (int i = 0; i < count - 1; ++i) {
            sizes.append(each);
        }
        sizes.append(std::max(0, available - each * (count - 1)));
        spPlaylists->setSizes(sizes);
    }
    AdjustPlayerRow();
    ArrangeForHeight();
}

void TAutoMainForm::ArrangeForHeight() {
    if (PlaylistWindows.empty() || !CartWallForm || CartwallOwnWindow) {
        return;
    }
    int playlists = (spPlaylists->count() - 1) * spPlaylists->handleWidth();
    for (TPlaybackForm* window : PlaylistWindows) {
        playlists += window->HeightFor(UsableRows);
    }
    int below = CartWallForm->isVisibleTo(this) ? CartWallForm->height() : 0;
    if (ProgressPanel) {
        below += ProgressPanel->height();
    }
    // The room above the player row, wherever the row sits now.
    const int room = ClientArea()->height() - gpPlayers->height();
    // Moved over only where the right column can hold them whole.
    const bool compact = room < playlists + below && below <= room;
    if (compact == compact_) {
        return;
    }
    compact_ = compact;
    // A new parent hides a widget; each keeps what it showed.
    const bool wallShown = CartWallForm->isVisibleTo(this);
    const bool progressShown = ProgressPanel && ProgressPanel->isVisibleTo(this);
    QWidget* host = BrowserHost()->GetWidget();
    QSizePolicy policy = host->sizePolicy();
    // On a short screen the player row moves under the playlists, so the right column runs the
    // window's full height and the browser keeps rows to drag from under the cart wall.
    const bool playersShown = gpPlayers->isVisibleTo(this);
    auto* client = static_cast<QVBoxLayout*>(ClientArea()->layout());
    if (compact) {
        client->removeWidget(gpPlayers);
        gpPlayers->setParent(pnlLeft);
        leftLayout_->insertWidget(1, gpPlayers);
    } else {
        leftLayout_->removeWidget(gpPlayers);
        gpPlayers->setParent(ClientArea());
        client->addWidget(gpPlayers);
    }
    gpPlayers->setVisible(playersShown);
    // The cart wall, then the progress panel, from the bottom of the left column to the top of
    // the right one, or back.
    QVBoxLayout* from = compact ? leftLayout_ : rightLayout_;
    QVBoxLayout* to = compact ? rightLayout_ : leftLayout_;
    QWidget* column = compact ? pnlRight : pnlLeft;
    int index = compact ? 0 : 1;
    for (QWidget* panel : {static_cast<QWidget*>(CartWallForm), static_cast<QWidget*>(ProgressPanel)}) {
        if (panel) {
            from->removeWidget(panel);
            panel->setParent(column);
            to->insertWidget(index++, panel);
        }
    }
    if (compact) {
        // The browser gives up its height first; the cart wall's buttons want their width.
        policy.setVerticalPolicy(QSizePolicy::Ignored);
        const QList<int> sizes = spLeftRight->sizes();
        const int right = std::min(std::max(sizes.value(1), CartWallForm->sizeHint().width()), width() / 2);
        spLeftRight->setSizes({std::max(0, sizes.value(0) + sizes.value(1) - right), right});
    } else {
        policy.setVerticalPolicy(QSizePolicy::Preferred);
    }
    host->setSizePolicy(policy);
    CartWallForm->setVisible(wallShown);
    if (ProgressPanel) {
        ProgressPanel->setVisible(progressShown);
    }
}

void TAutoMainForm::AdjustPlayerRow() {
    int height = 0;
    for (auto& panels : PlayerPanels) {
        for (TOrdinaryPlayer* panel : panels) {
            height = std::max(height, panel->GetRequiredHeight());
        }
    }
    gpPlayers->setFixedHeight(height + 2 * Margin);
}

} // namespace ondavera
