#pragma once

#include "dialogs/config/pages/playlist_settings.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTreeWidgetItem;

namespace ondavera {

class TConfigForm;

// The pages "Playlists", "Playlist %d" and "Player %d" of the configuration dialog. Every
// control copies its value into the shown record at once; Save writes the working copy.
class TPlaylistPages final : public QObject {
public:
    explicit TPlaylistPages(TConfigForm& form);

    TPlaylistSettings& Settings() { return settings_; }
    int CurrentPlaylist() const { return playlist_; }
    int CurrentPlayer() const { return player_; }

    QSpinBox* udPlaylistCount = nullptr;
    QLabel* playlistCaption = nullptr;
    QSpinBox* udPlayerCount = nullptr;
    QSpinBox* udPlaylistMaxHistoryCount = nullptr;
    QListWidget* clbPlaybackControlOptions = nullptr;
    QListWidget* clbPlaylistGUIOptions = nullptr;
    QListWidget* clbControlBarOptions = nullptr;
    QListWidget* clbPlaylistProgressBarOptions = nullptr;
    QLineEdit* edPlaylistBacktimingPrefix[4] = {};
    QComboBox* cbPlaylistTimeFormat[2] = {};
    QLabel* playerCaption = nullptr;
    QLineEdit* edPlayerName = nullptr;
    QComboBox* cbPlayerColor = nullptr;
    QComboBox* cbPlayerDisplayMode = nullptr;
    QSpinBox* udPlayerEOFWarning = nullptr;
    QComboBox* cbPlayerClickCommand = nullptr;
    QComboBox* cbPlayerTimeFormat[3] = {};
    QListWidget* clbPlayerControlOptions = nullptr;
    QListWidget* clbPlayerOptions = nullptr;
    QListWidget* clbPlayerButtons = nullptr;
    QListWidget* clbPlayerProgressBarOptions = nullptr;

private:
    void BuildPlaylistsPage(QWidget* page);
    void BuildPlaylistPage(QWidget* page);
    void BuildPlayerPage(QWidget* page);
    void NodeShown(QTreeWidgetItem* item);
    void ShowPlaylist(int p);
    void ShowPlayer(int p, int q);
    void PlayerCountChanged(int value);
    void SelectPlaylistNode(int p);
    // Guards the change handlers while a page is loaded from its record.
    bool loading_ = false;

    TConfigForm& form_;
    TPlaylistSettings settings_;
    int playlist_ = -1;
    int player_ = -1;
};

} // namespace ondavera
