/*
 * Holds the menu tree of the settings window as plain data, without widgets, together with the
 * playlist, player and cart counts. A node has a caption and a page number, where -1 means no page
 * is attached. The constructor lays out the fixed nodes, RebuildPlaylistNodes fills in the part
 * that depends on the counts, and AddPagePath attaches further pages by caption path. Parents own
 * their children, so node pointers handed out stay valid until that part of the tree is cleared.
 */
#include "dialogs/config/config_tree.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"

#include <algorithm>

namespace ondavera {

// The child stores a raw pointer back to this node, so a node with children must not be moved. The
// returned pointer survives later additions, since growing the vector moves only the owning
// pointers.
TConfigTreeNode* TConfigTreeNode::AddChild(std::string text, int page) {
    auto node = std::make_unique<TConfigTreeNode>();
    node->text = std::move(text);
    node->page = page;
    node->parent = this;
    children.push_back(std::move(node));
    return children.back().get();
}

TConfigTreeNode* TConfigTree::AddRoot(std::string text, int page) {
    auto node = std::make_unique<TConfigTreeNode>();
    node->text = std::move(text);
    node->page = page;
    roots_.push_back(std::move(node));
    return roots_.back().get();
}

TConfigTree::TConfigTree() {
    // Captions are stored translated, and AddPagePath compares them exactly, so a path has to use
    // the same translated words to find one of these nodes.
    auto t = [](const char* text) { return Translate(text); };
    AddRoot(t("Welcome"), bcpWelcome);
    AddRoot(t("Playlists"), bcpPlaylists);
    TConfigTreeNode* cartwall = AddRoot(t("Cartwall"), bcpCartwall);
    cartwall->AddChild(t("Options"), bcpCartwallOptions);
    cartwall->AddChild(t("Window"), bcpCartwallWindow);
    cartwall->AddChild(t("Favorites"), bcpFavorites);
    AddRoot(t("PFL Player"), bcpPFLPlayer);
    AddRoot(t("Audio Devices"), bcpAudioDevices);
    TConfigTreeNode* gui = AddRoot(t("GUI"), bcpGUI);
    gui->AddChild(t("Browser"), bcpBrowser);
    gui->AddChild(t("Progress Bar"), -1);
    // The screen objects page is a module page; it takes this node over.
    gui->AddChild(t("Custom Screen Objects"), -1);
    AddRoot(t("Remote Control"), -1);
    AddRoot(t("Logging"), -1);
    AddRoot(t("Databases"), -1);
    AddRoot(t("Notification Scripts"), bcpNotificationScripts);
    AddRoot(t("Actions"), -1);
    TConfigTreeNode* misc = AddRoot(t("Miscellaneous"), -1);
    misc->AddChild(t("File Import"), bcpFileImport);
    misc->AddChild(t("File Repository"), bcpFileRepository);
    misc->AddChild(t("Attributes"), bcpAttributes);
    misc->AddChild(t("File Management"), bcpFileManagement);
    misc->AddChild(t("Runtime Features"), bcpRuntimeFeatures);
    misc->AddChild(t("Serial Ports"), -1);
    misc->AddChild(t("Settings"), bcpSettings);
    misc->AddChild(t("Options"), bcpOptions);
    AddRoot(t("Modules"), bcpModules);
    AddRoot(t("Advanced"), -1);
}

// Depth first, each parent before its children. FindPage and AddPagePath take the first match, so
// this order decides which of several equal nodes they find.
std::vector<TConfigTreeNode*> TConfigTree::Nodes() const {
    std::vector<TConfigTreeNode*> nodes;
    auto walk = [&nodes](auto& self, const std::vector<std::unique_ptr<TConfigTreeNode>>& level) -> void {
        for (const auto& node : level) {
            nodes.push_back(node.get());
            self(self, node->children);
        }
    };
    walk(walk, roots_);
    return nodes;
}

TConfigTreeNode* TConfigTree::FindPage(int page) const {
    for (TConfigTreeNode* node : Nodes()) {
        if (node->page == page) {
            return node;
        }
    }
    return nullptr;
}

TConfigTreeNode* TConfigTree::AddPagePath(const std::string& path, int page) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // The split yields at least one part, even for an empty path, so current is set by the
        // time the page is assigned after the loop.
        const std::size_t end = path.find('\\', start);
        parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    TConfigTreeNode* current = nullptr;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        TConfigTreeNode* found = nullptr;
        // The first part is looked up in the whole tree, later parts only among the children of
        // the node reached so far. With English captions, the path Progress Bar alone finds the
        // node under GUI and, if that has no page yet, takes it over.
        if (!current) {
            for (TConfigTreeNode* node : Nodes()) {
                if (node->text == part) {
                    found = node;
                    break;
                }
            }
        } else {
            for (const auto& child : current->children) {
                if (child->text == part) {
                    found = child.get();
                    break;
                }
            }
        }
        // A second page with the same name gets a node of its own.
        if (!found || (last && found->page >= 0)) {
            // Only the last part avoids a node that already has a page; an earlier part may go
            // through one, so GUI\Extra hangs below GUI although GUI has its own page.
            found = current ? current->AddChild(part, -1) : AddRoot(part, -1);
        }
        current = found;
    }
    current->page = page;
    return current;
}

void TConfigTree::RebuildPlaylistNodes(int playlistCount, const std::vector<int>& playerCounts) {
    TConfigTreeNode* playlists = FindPage(bcpPlaylists);
    if (!playlists) {
        return;
    }
    // Destroys the old nodes, so pointers to them, including those kept in menu rows, are stale
    // until the rows are refilled.
    playlists->children.clear();
    for (int p = 0; p < playlistCount; ++p) {
        TConfigTreeNode* playlist = playlists->AddChild(Format(Translate("Playlist %d"), p + 1), bcpPlaylist);
        // Playlists without an entry in playerCounts get no players. A count of 2 with players 3
        // and 1 gives Playlist 1 with Player 1 to 3 and Playlist 2 with Player 1.
        const int players = p < static_cast<int>(playerCounts.size()) ? playerCounts[p] : 0;
        for (int q = 0; q < players; ++q) {
            playlist->AddChild(Format(Translate("Player %d"), q + 1), bcpPlayer);
        }
    }
}

namespace {

int IndexAmongSiblings(const TConfigTreeNode* node) {
    if (!node || !node->parent) {
        return -1;
    }
    const auto& siblings = node->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == node) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

// A player node is first replaced by its parent playlist. Indexes are zero-based positions while
// captions count from one: Player 2 below Playlist 3 gives playlist index 2 here and player index
// 1 from PlayerIndexOf. Other nodes give -1.
int TConfigTree::PlaylistIndexOf(const TConfigTreeNode* node) {
    if (node && node->page == bcpPlayer) {
        node = node->parent;
    }
    return node && node->page == bcpPlaylist ? IndexAmongSiblings(node) : -1;
}

int TConfigTree::PlayerIndexOf(const TConfigTreeNode* node) {
    return node && node->page == bcpPlayer ? IndexAmongSiblings(node) : -1;
}

void TConfigCounts::Read(IConfiguration& config) {
    playlistCount = std::clamp(config.ReadInteger(ccMain, "General", "PlaylistCount", 1), 0, MaxPlaylists);
    // Reads the player counts of all possible playlists, not just the first playlistCount, so
    // raising the count in the dialog brings up the stored values. Section names count from zero:
    // Playlist0 belongs to the node captioned Playlist 1.
    for (int p = 0; p < MaxPlaylists; ++p) {
        playerCounts[static_cast<std::size_t>(p)] =
            std::clamp(config.ReadInteger(ccMain, Format("Playlist%d", p), "PlayerCount", 2), 0, MaxPlayers);
    }
    cartwallEnabled = config.ReadOnOff(ccMain, "Cartwall", "Enabled", false);
    cartPlayersX = std::max(0, config.ReadInteger(ccMain, "Cartwall", "PlayerCountX", 3));
    cartPlayersY = std::max(0, config.ReadInteger(ccMain, "Cartwall", "PlayerCountY", 2));
}

int TConfigCounts::PlayerCount(int playbackControl) const {
    // Checked against MaxPlaylists rather than playlistCount, so a playlist beyond the current
    // count still gets an answer; any index outside the array throws.
    if (playbackControl < 0 || playbackControl >= MaxPlaylists) {
        throw ERangeError();
    }
    return playerCounts[static_cast<std::size_t>(playbackControl)];
}

} // namespace ondavera
