/*
 * Builds the three pages that edit the playlists and their players, and moves values between the
 * controls and a working copy of the settings. The constructor reads the copy, builds the controls
 * and registers a save step that writes the copy back. A change of the tree's current item leads
 * through NodeShown to ShowPlaylist or ShowPlayer, which set the shown indices and fill the
 * controls under loading_. From then on the handlers write into the record at those indices. The
 * playlist and player counts live in the form's counts instead, and a change of them calls
 * CountsChanged.
 */
#include "dialogs/config/pages/playlist_pages.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "dialogs/config/config_dialog.h"
#include "dialogs/config/pages/page_controls.h"
#include "gui/framework/qt_text.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

namespace ondavera {


// The form is the QObject parent and owns this object. The builders connect their handlers while
// playlist_ and player_ are still -1, so building the pages changes no record.
TPlaylistPages::TPlaylistPages(TConfigForm& form) : QObject(&form), form_(form) {
    if (Ref<IConfiguration> config = form.Instance()->GetConfig()) {
        settings_.Read(*config);
    }
    BuildPlaylistsPage(form.PageArea()->widget(bcpPlaylists));
    BuildPlaylistPage(form.PageArea()->widget(bcpPlaylist));
    BuildPlayerPage(form.PageArea()->widget(bcpPlayer));
    connect(form.Menu(), &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { NodeShown(current); });
    // The handlers have already put the edits into settings_, so saving reads no control. The
    // counts are taken at that moment; if there is no configuration then, the step does nothing.
    form.AddSaveStep([this] {
        if (Ref<IConfiguration> config = form_.Instance()->GetConfig()) {
            settings_.Write(*config, form_.Counts());
        }
    });
}

void TPlaylistPages::BuildPlaylistsPage(QWidget* page) {
    auto* layout = new QFormLayout(page);
    udPlaylistCount = UpDown(page, "udPlaylistCount", 0, TPlaylistSettings::MaxPlaylists);
    // Set before the handler is connected, so that filling the box does not call CountsChanged.
    udPlaylistCount->setValue(form_.Counts().playlistCount);
    layout->addRow(Tr("Number of playlists:"), udPlaylistCount);
    layout->addRow(new QLabel(Tr("Choose a playlist from the menu tree to configure it."), page));
    // Typed values count at once, like the arrows.
    connect(udPlaylistCount, &QSpinBox::valueChanged, this, [this](int value) {
        form_.Counts().playlistCount = value;
        form_.CountsChanged();
    });
}

void TPlaylistPages::BuildPlaylistPage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    playlistCaption = new QLabel(page);
    playlistCaption->setObjectName("pnlPlaylistCaption");
    layout->addWidget(playlistCaption);
    auto* tabs = new QTabWidget(page);
    layout->addWidget(tabs, 1);

    auto* general = new QWidget(tabs);
    auto* generalLayout = new QFormLayout(general);
    udPlayerCount = UpDown(general, "udPlayerCount", 1, TPlaylistSettings::MaxPlayers);
    generalLayout->addRow(Tr("Player count:"), udPlayerCount);
    // Read clamps the stored value to the same 0 to 10000, so the two ranges have to change
    // together.
    udPlaylistMaxHistoryCount = UpDown(general, "udPlaylistMaxHistoryCount", 0, 10000);
    generalLayout->addRow(Tr("Number of items to keep in the playlist history:"),
                          udPlaylistMaxHistoryCount);
    tabs->addTab(general, Tr("General"));

    // Options are numbered from 0, so the count is the last value plus one. An option added behind
    // plcoLiveBacktiming needs this bound moved, or it gets no row and its bit is lost at the
    // first change, as the handler builds the set from 0.
    clbPlaybackControlOptions = CheckList(tabs, "clbPlaybackControlOptions", plcoLiveBacktiming + 1, 0, [](int v) {
        return PlaybackControlOptionToText(static_cast<TPlaybackControlOption>(v));
    });
    tabs->addTab(clbPlaybackControlOptions, Tr("Options"));
    clbPlaylistGUIOptions = CheckList(tabs, "clbPlaylistGUIOptions", plgoBreakDuration + 1, 0, [](int v) {
        return PlaylistGUIOptionCaption(static_cast<TPlaylistGUIOption>(v));
    });
    tabs->addTab(clbPlaylistGUIOptions, Tr("GUI Options"));
    clbControlBarOptions = CheckList(tabs, "clbControlBarOptions", cboShowDuration + 1, 0, [](int v) {
        return ControlBarOptionCaption(static_cast<TControlBarOption>(v));
    });
    tabs->addTab(clbControlBarOptions, Tr("Control Bar"));
    clbPlaylistProgressBarOptions =
        MaskedCheckList(tabs, "clbPlaylistProgressBarOptions", EditedProgressBarOptions.Bits(), [](int v) {
            return ProgressBarOptionCaption(static_cast<TProgressBarOption>(v));
        });
    tabs->addTab(clbPlaylistProgressBarOptions, Tr("Progress Bar"));

    auto* display = new QWidget(tabs);
    auto* displayLayout = new QVBoxLayout(display);
    auto* prefixes = new QGroupBox(Tr("Backtiming prefixes"), display);
    auto* prefixLayout = new QFormLayout(prefixes);
    // Index i means the same prefix in these two arrays, in prefixFields below and in the setText
    // calls of ShowPlaylist. For i = 1 the box is named edPlaylistBacktimingPrefixFixedSoft and
    // edits BacktimingPrefixFixedSoft.
    const char* prefixNames[] = {"Fixed", "FixedSoft", "Absolute", "Relative"};
    const char* prefixCaptions[] = {"Fixed:", "Fixed (soft):", "Absolute:", "Relative:"};
    for (int i = 0; i < 4; ++i) {
        edPlaylistBacktimingPrefix[i] = new QLineEdit(prefixes);
        edPlaylistBacktimingPrefix[i]->setObjectName(Q(std::string("edPlaylistBacktimingPrefix") + prefixNames[i]));
        prefixLayout->addRow(Tr(prefixCaptions[i]), edPlaylistBacktimingPrefix[i]);
    }
    displayLayout->addWidget(prefixes);
    auto* formats = new QGroupBox(Tr("Time Formats"), display);
    auto* formatLayout = new QFormLayout(formats);
    cbPlaylistTimeFormat[0] = TimeFormatBox(formats, "cbPlaylistTimeFormatDuration");
    cbPlaylistTimeFormat[1] = TimeFormatBox(formats, "cbPlaylistTimeFormatRamp");
    formatLayout->addRow(Tr("Duration:"), cbPlaylistTimeFormat[0]);
    formatLayout->addRow(Tr("Ramp:"), cbPlaylistTimeFormat[1]);
    displayLayout->addWidget(formats);
    displayLayout->addStretch(1);
    tabs->addTab(display, Tr("Display"));

    // Wraps a change to a record into a slot for different signals: the arguments are swallowed
    // and `apply` reads the control itself. The slot holds copies of `this` and `apply`, so it
    // outlives this method. The guard drops signals caused by loading the page and those that come
    // before a playlist was shown, when playlist_ is -1 and Playlist() would throw.
    auto edit = [this](auto apply) {
        return [this, apply](auto&&...) {
            if (!loading_ && playlist_ >= 0) {
                apply(settings_.Playlist(playlist_));
            }
        };
    };
    connect(udPlayerCount, &QSpinBox::valueChanged, this, [this](int value) { PlayerCountChanged(value); });
    connect(udPlaylistMaxHistoryCount, &QSpinBox::valueChanged, this,
            edit([this](TPlaylistConfigData& d) { d.MaxHistoryCount = udPlaylistMaxHistoryCount->value(); }));
    auto checks = [&](QListWidget* list, auto apply) { connect(list, &QListWidget::itemChanged, this, edit(apply)); };
    checks(clbPlaybackControlOptions, [this](TPlaylistConfigData& d) {
        d.PlaybackControlOptions = TPlaybackControlOptions{ChecksOf(clbPlaybackControlOptions, 0)};
    });
    checks(clbPlaylistGUIOptions, [this](TPlaylistConfigData& d) {
        d.GUIOptions = TPlaylistGUIOptions{ChecksOf(clbPlaylistGUIOptions, 0)};
    });
    checks(clbControlBarOptions, [this](TPlaylistConfigData& d) {
        d.ControlBarOptions = TControlBarOptions{ChecksOf(clbControlBarOptions, 0)};
    });
    checks(clbPlaylistProgressBarOptions, [this](TPlaylistConfigData& d) {
        // Starts from the stored bits so that options without a row survive. With the mask 0x0F
        // and stored bits 0x13, clearing bit 0 gives 0x12: bit 4 stays though the list does not
        // show it.
        d.ProgressBarOptions =
            TProgressBarOptions{ChecksOf(clbPlaylistProgressBarOptions, d.ProgressBarOptions.Bits())};
    });
    std::string TPlaylistConfigData::* prefixFields[] = {
        &TPlaylistConfigData::BacktimingPrefixFixed, &TPlaylistConfigData::BacktimingPrefixFixedSoft,
        &TPlaylistConfigData::BacktimingPrefixAbsolute, &TPlaylistConfigData::BacktimingPrefixRelative};
    for (int i = 0; i < 4; ++i) {
        QLineEdit* ed = edPlaylistBacktimingPrefix[i];
        auto field = prefixFields[i];
        connect(ed, &QLineEdit::textChanged, this,
                edit([ed, field](TPlaylistConfigData& d) { d.*field = S(ed->text()); }));
    }
    QComboBox* duration = cbPlaylistTimeFormat[0];
    QComboBox* ramp = cbPlaylistTimeFormat[1];
    connect(duration, &QComboBox::currentTextChanged, this,
            edit([duration](TPlaylistConfigData& d) { d.TimeFormatDuration = S(duration->currentText()); }));
    connect(ramp, &QComboBox::currentTextChanged, this,
            edit([ramp](TPlaylistConfigData& d) { d.TimeFormatRamp = S(ramp->currentText()); }));
}

void TPlaylistPages::BuildPlayerPage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    playerCaption = new QLabel(page);
    playerCaption->setObjectName("pnlPlayerCaption");
    layout->addWidget(playerCaption);
    auto* tabs = new QTabWidget(page);
    layout->addWidget(tabs, 1);

    auto* general = new QWidget(tabs);
    auto* generalLayout = new QVBoxLayout(general);
    auto* look = new QGroupBox(Tr("Appearance"), general);
    auto* lookLayout = new QFormLayout(look);
    edPlayerName = new QLineEdit(look);
    edPlayerName->setObjectName("edPlayerName");
    lookLayout->addRow(Tr("Caption:"), edPlayerName);
    cbPlayerColor = ColorBox(look, "cbPlayerColor");
    lookLayout->addRow(Tr("Color:"), cbPlayerColor);
    cbPlayerDisplayMode = new QComboBox(look);
    cbPlayerDisplayMode->setObjectName("cbPlayerDisplayMode");
    // The entries follow the enum in order, because the handler below and ShowPlayer use the index
    // as the mode itself. That needs dmElapsed to be 0.
    for (int mode = dmElapsed; mode <= dmBacktime; ++mode) {
        cbPlayerDisplayMode->addItem(Q(PlayerDisplayModeCaption(static_cast<TPlayerDisplayMode>(mode))));
    }
    lookLayout->addRow(Tr("Default time display mode:"), cbPlayerDisplayMode);
    udPlayerEOFWarning = UpDown(look, "udPlayerEOFWarning", 0, 1000);
    udPlayerEOFWarning->setSuffix(Q(" " + Translate("seconds before reaching EOF")));
    lookLayout->addRow(Tr("EOF warning:"), udPlayerEOFWarning);
    cbPlayerClickCommand = new QComboBox(look);
    cbPlayerClickCommand->setObjectName("cbPlayerClickCommand");
    // Next and Previous are no commands for a playlist player.
    for (int command = pcNone; command <= pcClose; ++command) {
        // The command travels as item data: ShowPlayer finds the row with findData and the handler
        // reads currentData, so neither depends on the row number.
        cbPlayerClickCommand->addItem(Q(PlayerCommandToText(static_cast<TPlayerCommand>(command))), command);
    }
    lookLayout->addRow(Tr("Command when clicked:"), cbPlayerClickCommand);
    generalLayout->addWidget(look);
    // Fills cbPlayerTimeFormat through the array reference in the order remaining, elapsed, ramp.
    // formatFields below and ShowPlayer count on that order.
    auto* formats = PlayerTimeFormats(general, "cbPlayerTimeFormat", cbPlayerTimeFormat);
    generalLayout->addWidget(formats);
    generalLayout->addStretch(1);
    tabs->addTab(general, Tr("General"));

    clbPlayerControlOptions = CheckList(tabs, "clbPlayerControlOptions", poResetHook + 1, 0, [](int v) {
        return PlayerControlOptionToText(static_cast<TPlayerControlOption>(v));
    });
    tabs->addTab(clbPlayerControlOptions, Tr("Options"));
    clbPlayerOptions = MaskedCheckList(tabs, "clbPlayerOptions", EditedPlayerOptions.Bits(), [](int v) {
        return PlayerOptionCaption(static_cast<TPlayerOption>(v));
    });
    tabs->addTab(clbPlayerOptions, Tr("GUI Options"));
    // 0x01DF has bits 0 to 4 and 6 to 8 set, so the list offers eight buttons and leaves out bit
    // 5. Row and button number can differ, so the record is reached through LoadChecks and
    // ChecksOf.
    clbPlayerButtons = MaskedCheckList(tabs, "clbPlayerButtons", EditedPlayerButtons.Bits(), [](int v) {
        return PlayerButtonCaption(static_cast<TPlayerButton>(v));
    });
    tabs->addTab(clbPlayerButtons, Tr("Buttons"));
    clbPlayerProgressBarOptions =
        MaskedCheckList(tabs, "clbPlayerProgressBarOptions", EditedProgressBarOptions.Bits(), [](int v) {
            return ProgressBarOptionCaption(static_cast<TProgressBarOption>(v));
        });
    tabs->addTab(clbPlayerProgressBarOptions, Tr("Progress Bar"));

    // Both indices are checked: ShowPlaylist sets playlist_ alone, so a valid playlist_ does not
    // mean that a player has been shown.
    auto edit = [this](auto apply) {
        return [this, apply](auto&&...) {
            if (!loading_ && playlist_ >= 0 && player_ >= 0) {
                apply(settings_.Player(playlist_, player_));
            }
        };
    };
    connect(edPlayerName, &QLineEdit::textChanged, this,
            edit([this](TPlayerConfigData& d) { d.Name = S(edPlayerName->text()); }));
    // The value comes from the entry's data and not from its text. SelectColor may add an entry
    // while a player is loaded, and loading_ keeps that from counting as an edit.
    connect(cbPlayerColor, &QComboBox::currentIndexChanged, this,
            edit([this](TPlayerConfigData& d) { d.Color = cbPlayerColor->currentData().toInt(); }));
    connect(cbPlayerDisplayMode, &QComboBox::currentIndexChanged, this, edit([this](TPlayerConfigData& d) {
                d.DisplayMode = static_cast<TPlayerDisplayMode>(cbPlayerDisplayMode->currentIndex());
            }));
    // Only a choice of the user changes the command: a stored Next stays while nothing is picked.
    connect(cbPlayerClickCommand, &QComboBox::activated, this, edit([this](TPlayerConfigData& d) {
                d.ClickCommand = static_cast<TPlayerCommand>(cbPlayerClickCommand->currentData().toInt());
            }));
    connect(udPlayerEOFWarning, &QSpinBox::valueChanged, this,
            edit([this](TPlayerConfigData& d) { d.EOFWarning = udPlayerEOFWarning->value(); }));
    std::string TPlayerConfigData::* formatFields[] = {&TPlayerConfigData::TimeFormatRemain,
                                                       &TPlayerConfigData::TimeFormatElapsed,
                                                       &TPlayerConfigData::TimeFormatRamp};
    for (int i = 0; i < 3; ++i) {
        QComboBox* box = cbPlayerTimeFormat[i];
        auto field = formatFields[i];
        connect(box, &QComboBox::currentTextChanged, this,
                edit([box, field](TPlayerConfigData& d) { d.*field = S(box->currentText()); }));
    }
    auto checks = [&](QListWidget* list, auto apply) { connect(list, &QListWidget::itemChanged, this, edit(apply)); };
    checks(clbPlayerControlOptions, [this](TPlayerConfigData& d) {
        d.ControlOptions = TPlayerControlOptions{ChecksOf(clbPlayerControlOptions, 0)};
    });
    checks(clbPlayerOptions, [this](TPlayerConfigData& d) {
        d.GUIOptions = TPlayerOptions{ChecksOf(clbPlayerOptions, d.GUIOptions.Bits())};
    });
    checks(clbPlayerButtons,
           [this](TPlayerConfigData& d) { d.Buttons = TPlayerButtons{ChecksOf(clbPlayerButtons, d.Buttons.Bits())}; });
    checks(clbPlayerProgressBarOptions, [this](TPlayerConfigData& d) {
        d.ProgressBarOptions = TProgressBarOptions{ChecksOf(clbPlayerProgressBarOptions, d.ProgressBarOptions.Bits())};
    });
}

// Runs for each change of the tree's current item. Nodes of other pages leave the indices alone,
// so CurrentPlaylist and CurrentPlayer tell what was shown last, which may differ from the
// selected node.
void TPlaylistPages::NodeShown(QTreeWidgetItem* item) {
    const TConfigTreeNode* node = TConfigForm::NodeOf(item);
    if (!node) {
        return;
    }
    if (node->page == bcpPlaylist) {
        ShowPlaylist(TConfigTree::PlaylistIndexOf(node));
    } else if (node->page == bcpPlayer) {
        ShowPlayer(TConfigTree::PlaylistIndexOf(node), TConfigTree::PlayerIndexOf(node));
    }
}

// Makes p the playlist that the handlers edit and fills the page from its record. A negative p
// changes nothing; p has to be below MaxPlaylists, because Playlist() checks its index and throws.
// player_ still holds the number from the last ShowPlayer.
void TPlaylistPages::ShowPlaylist(int p) {
    if (p < 0) {
        return;
    }
    // The setters below emit the same signals as the user's edits. Without the flag, udPlayerCount
    // would run CountsChanged in the middle of the load, and a value that a control cuts to its
    // range would go into the record.
    loading_ = true;
    playlist_ = p;
    const TPlaylistConfigData& d = settings_.Playlist(p);
    // Indices count from 0 and captions from 1: p = 0 is shown as "Playlist 1", while its section
    // is Playlist0.
    playlistCaption->setText(Q(Format(Translate("Playlist %d"), p + 1)));
    udPlayerCount->setValue(form_.Counts().PlayerCount(p));
    udPlaylistMaxHistoryCount->setValue(d.MaxHistoryCount);
    LoadChecks(clbPlaybackControlOptions, d.PlaybackControlOptions.Bits());
    LoadChecks(clbPlaylistGUIOptions, d.GUIOptions.Bits());
    LoadChecks(clbControlBarOptions, d.ControlBarOptions.Bits());
    LoadChecks(clbPlaylistProgressBarOptions, d.ProgressBarOptions.Bits());
    edPlaylistBacktimingPrefix[0]->setText(Q(d.BacktimingPrefixFixed));
    edPlaylistBacktimingPrefix[1]->setText(Q(d.BacktimingPrefixFixedSoft));
    edPlaylistBacktimingPrefix[2]->setText(Q(d.BacktimingPrefixAbsolute));
    edPlaylistBacktimingPrefix[3]->setText(Q(d.BacktimingPrefixRelative));
    cbPlaylistTimeFormat[0]->setCurrentText(Q(d.TimeFormatDuration));
    cbPlaylistTimeFormat[1]->setCurrentText(Q(d.TimeFormatRamp));
    loading_ = false;
}

// The counterpart of ShowPlaylist for player q of playlist p. If either index is negative nothing
// changes, so the two move as a pair.
void TPlaylistPages::ShowPlayer(int p, int q) {
    if (p < 0 || q < 0) {
        return;
    }
    loading_ = true;
    playlist_ = p;
    player_ = q;
    const TPlayerConfigData& d = settings_.Player(p, q);
    playerCaption->setText(Q(Format(Translate("Playlist %d, Player %d"), p + 1, q + 1)));
    edPlayerName->setText(Q(d.Name));
    SelectColor(cbPlayerColor, d.Color);
    cbPlayerDisplayMode->setCurrentIndex(static_cast<int>(d.DisplayMode));
    udPlayerEOFWarning->setValue(d.EOFWarning);
    // findData gives -1 for a command that has no entry, such as Next, and the box then shows no
    // selection.
    cbPlayerClickCommand->setCurrentIndex(cbPlayerClickCommand->findData(static_cast<int>(d.ClickCommand)));
    cbPlayerTimeFormat[0]->setCurrentText(Q(d.TimeFormatRemain));
    cbPlayerTimeFormat[1]->setCurrentText(Q(d.TimeFormatElapsed));
    cbPlayerTimeFormat[2]->setCurrentText(Q(d.TimeFormatRamp));
    LoadChecks(clbPlayerControlOptions, d.ControlOptions.Bits());
    LoadChecks(clbPlayerOptions, d.GUIOptions.Bits());
    LoadChecks(clbPlayerButtons, d.Buttons.Bits());
    LoadChecks(clbPlayerProgressBarOptions, d.ProgressBarOptions.Bits());
    loading_ = false;
}

// Stores the new count, lets the form react and returns to the playlist's node. Counts set by
// ShowPlaylist end at the guard.
void TPlaylistPages::PlayerCountChanged(int value) {
    if (loading_ || playlist_ < 0) {
        return;
    }
    form_.Counts().playerCounts[static_cast<std::size_t>(playlist_)] = value;
    // Taken before CountsChanged: if the tree's current item moves during that call, NodeShown may
    // set playlist_ to another playlist, and the selection below has to return to this one.
    const int p = playlist_;
    form_.CountsChanged();
    SelectPlaylistNode(p);
}

// Makes the item of playlist p current; if another item was current before, this leads through
// NodeShown to ShowPlaylist. With no such node the selection stays.
void TPlaylistPages::SelectPlaylistNode(int p) {
    for (TConfigTreeNode* node : form_.Tree().Nodes()) {
        // The page is compared as well, because player nodes also answer PlaylistIndexOf with the
        // number of their playlist.
        if (node->page == bcpPlaylist && TConfigTree::PlaylistIndexOf(node) == p) {
            form_.Menu()->setCurrentItem(form_.ItemOf(node));
            return;
        }
    }
}

} // namespace ondavera
