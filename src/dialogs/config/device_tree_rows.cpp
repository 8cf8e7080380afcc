/*
 * Builds the rows of the device assignment from the engine's counts and turns device rows into
 * keys for the device configuration. Rebuild() replaces the whole tree; the text and device
 * functions then work on single nodes. A key consists of player type, parent index, index, region
 * and PFL flag, with -1 for a part that does not apply. Node pointers handed out earlier are dead
 * after Rebuild().
 */
#include "dialogs/config/device_tree_rows.h"

#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/text/format.h"

namespace ondavera {

// Appends below the parent, or at the top level for nullptr. The returned pointer survives later
// additions, because the vector moves the owning pointers and not the nodes.
TDeviceNode* TDeviceTreeRows::Add(TDeviceNode* parent, TDeviceNodeKind kind, TPlayerType type, int parentIndex,
                                  int index, int region, bool pfl) {
    auto owned = std::make_unique<TDeviceNode>();
    owned->kind = kind;
    owned->playerType = type;
    owned->parentIndex = parentIndex;
    owned->index = index;
    owned->region = region;
    owned->pfl = pfl;
    owned->parent = parent;
    auto& level = parent ? parent->children : roots_;
    level.push_back(std::move(owned));
    return level.back().get();
}

// Adds the entry for region -1 and, if asked, one child per region with the same key otherwise.
// With two regions that makes three device rows.
void TDeviceTreeRows::AddEntry(TDeviceNode* parent, TPlayerType type, int parentIndex, int index, bool pfl,
                               bool perRegion) {
    TDeviceNode* node = Add(parent, dnkDevice, type, parentIndex, index, -1, pfl);
    if (!perRegion) {
        return;
    }
    for (int r = 0; r < static_cast<int>(regions_.size()); ++r) {
        Add(node, dnkDevice, type, parentIndex, index, r, pfl);
    }
}

// Region names are copied first, since AddEntry() takes the number of region rows from them. Two
// playlists of two players without regions or cart players give 2 playlist, 4 player and 8 device
// rows, plus the two closing entries: 16 in all.
void TDeviceTreeRows::Rebuild(IEngineInfo& info, IStrings* regions) {
    roots_.clear();
    regions_.clear();
    if (regions) {
        for (int i = 0; i < regions->GetCount(); ++i) {
            regions_.push_back(regions->GetItem(i));
        }
    }
    const int playlists = info.GetPlaybackControlCount();
    for (int p = 0; p < playlists; ++p) {
        // A playlist row holds its number in index; the rows below it carry the same number in
        // parentIndex and use index for the player.
        TDeviceNode* playlist = Add(nullptr, dnkPlaylist, ptOrdinaryPlayer, -1, p, -1, false);
        const int players = info.GetPlayerCount(p);
        for (int q = 0; q < players; ++q) {
            TDeviceNode* player = Add(playlist, dnkPlayer, ptOrdinaryPlayer, p, q, -1, false);
            AddEntry(player, ptOrdinaryPlayer, p, q, false, true);
            AddEntry(player, ptOrdinaryPlayer, p, q, true, true);
        }
    }
    const int cartPlayers = info.GetCartPlayerCount();
    if (cartPlayers > 0) {
        TDeviceNode* cartwall = Add(nullptr, dnkCartwall, ptCartPlayer, -1, -1, -1, false);
        // Index -1 keys the entries of the cart wall as a whole, beside those of the single cart
        // players added below.
        AddEntry(cartwall, ptCartPlayer, -1, -1, false, true);
        AddEntry(cartwall, ptCartPlayer, -1, -1, true, true);
        for (int c = 0; c < cartPlayers; ++c) {
            TDeviceNode* player = Add(cartwall, dnkCartPlayer, ptCartPlayer, -1, c, -1, false);
            AddEntry(player, ptCartPlayer, -1, c, false, true);
            AddEntry(player, ptCartPlayer, -1, c, true, true);
        }
    }
    AddEntry(nullptr, ptPFLPlayer, -1, -1, true, true);
    // Error checking gets a single row without region children.
    AddEntry(nullptr, ptErrorCheck, -1, -1, false, false);
}

std::vector<TDeviceNode*> TDeviceTreeRows::Nodes() const {
    std::vector<TDeviceNode*> nodes;
    // A lambda cannot name itself, so it is passed to itself as the first argument to recurse.
    auto walk = [&nodes](auto& self, const std::vector<std::unique_ptr<TDeviceNode>>& level) -> void {
        for (const auto& node : level) {
            nodes.push_back(node.get());
            self(self, node->children);
        }
    };
    walk(walk, roots_);
    return nodes;
}

// Numbers are stored from 0 and shown from 1, so index 0 reads "Player 1".
std::string TDeviceTreeRows::PlayerText(const TDeviceNode& node) const {
    switch (node.kind) {
    case dnkPlaylist:
        return Format(Translate("Playlist %d"), node.index + 1);
    case dnkPlayer:
    case dnkCartPlayer:
        return Format(Translate("Player %d"), node.index + 1);
    case dnkCartwall:
        return Translate("Cartwall");
    case dnkDevice:
        break;
    }
    // Tested before the player type, so that region rows below the PFL player show their region
    // and not "PFL Player" again. A region number beyond the known names gives an empty text.
    if (node.region >= 0) {
        return node.region < static_cast<int>(regions_.size()) ? regions_[static_cast<std::size_t>(node.region)]
                                                                : std::string();
    }
    if (node.playerType == ptPFLPlayer) {
        return Translate("PFL Player");
    }
    if (node.playerType == ptErrorCheck) {
        return Translate("Error Checking");
    }
    return Translate(node.pfl ? "PFL" : "Playback");
}

// Grouping rows are refused because their fields are no assignment key, though they look like one.
Ref<IAudioDevice> TDeviceTreeRows::GetDevice(const TDeviceNode& node, IAudioDeviceConfig& config) {
    if (node.kind != dnkDevice) {
        throw EOndavera("GetDevice must only be called for ntDevice nodes.");
    }
    return config.GetDevice(node.playerType, node.parentIndex, node.index, node.region, node.pfl);
}

void TDeviceTreeRows::SetDevice(const TDeviceNode& node, IAudioDeviceConfig& config,
                                const Ref<IAudioDevice>& device) {
    if (node.kind != dnkDevice) {
        throw EOndavera("GetDevice must only be called for ntDevice nodes.");
    }
    config.SetDevice(node.playerType, node.parentIndex, node.index, node.region, node.pfl, device);
}

std::string TDeviceTreeRows::DeviceText(const TDeviceNode& node, IAudioDeviceConfig* config) {
    if (node.kind != dnkDevice) {
        return {};
    }
    // A missing configuration reads like a missing assignment. The kind was checked above, so
    // GetDevice() does not throw for it here.
    Ref<IAudioDevice> device = config ? GetDevice(node, *config) : nullptr;
    return device ? device->GetDisplayName() : Translate("(default)");
}

} // namespace ondavera
