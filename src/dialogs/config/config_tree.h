#pragma once

#include "core/object/interface.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;

// The pages the configuration dialog brings itself, in the order of its page area. Module
// pages follow them.
enum TBuiltInConfigPage {
    bcpWelcome,
    bcpPlaylists,
    bcpPlaylist,
    bcpPlayer,
    bcpCartwall,
    bcpCartwallOptions,
    bcpCartwallWindow,
    bcpFavorites,
    bcpPFLPlayer,
    bcpAudioDevices,
    bcpGUI,
    bcpBrowser,
    bcpCustomScreenObjects,
    bcpNotificationScripts,
    bcpFileImport,
    bcpFileRepository,
    bcpAttributes,
    bcpFileManagement,
    bcpRuntimeFeatures,
    bcpSettings,
    bcpOptions,
    bcpModules,
    bcpCount
};

// One node of the page tree: its (translated) text and the page it shows, -1 for a node that
// only groups others.
struct TConfigTreeNode {
    std::string text;
    int page = -1;
    TConfigTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<TConfigTreeNode>> children;

    TConfigTreeNode* AddChild(std::string text, int page);
};

// The configuration dialog's page tree without the window: the built-in nodes, the playlist
// and player nodes, and the places of module pages.
class TConfigTree {
public:
    // The built-in tree, node texts passed through the translation layer.
    TConfigTree();

    const std::vector<std::unique_ptr<TConfigTreeNode>>& Roots() const { return roots_; }
    // Every node in tree order (depth first, parents before children).
    std::vector<TConfigTreeNode*> Nodes() const;
    // The first node in tree order that shows `page`, nullptr when none does.
    TConfigTreeNode* FindPage(int page) const;

    // Places a module page: `path` is "\"-separated (parts already translated). The first
    // part is looked up at any depth, later parts among the current node's children; a part
    // that is missing, and a last part whose node already shows a page, becomes a new node.
    // Answers the node that now shows `page`.
    TConfigTreeNode* AddPagePath(const std::string& path, int page);

    // Rebuilds "Playlist %d" and "Player %d" below "Playlists" from the counts.
    void RebuildPlaylistNodes(int playlistCount, const std::vector<int>& playerCounts);

    // Which playlist and player a node of the shared pages stands for (-1 when none).
    static int PlaylistIndexOf(const TConfigTreeNode* node);
    static int PlayerIndexOf(const TConfigTreeNode* node);

    // Whether selecting the node shows a page; nodes without one refuse the selection.
    static bool CanSelect(const TConfigTreeNode* node) { return node && node->page >= 0; }

private:
    TConfigTreeNode* AddRoot(std::string text, int page);
    std::vector<std::unique_ptr<TConfigTreeNode>> roots_;
};

// The counts the dialog is editing: playlists, players per playlist and the cart wall. Read
// from the settings when the dialog opens; the pages of the dialog change them.
struct TConfigCounts {
    static constexpr int MaxPlaylists = 10;
    static constexpr int MaxPlayers = 10;

    int playlistCount = 1;
    std::array<int, MaxPlaylists> playerCounts{2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    bool cartwallEnabled = false;
    int cartPlayersX = 3;
    int cartPlayersY = 2;

    void Read(IConfiguration& config);
    int PlaybackControlCount() const { return playlistCount; }
    // ERangeError for a playlist outside 0..9.
    int PlayerCount(int playbackControl) const;
    int CartPlayerCount() const { return cartwallEnabled ? cartPlayersX * cartPlayersY : 0; }
};

} // namespace ondavera
