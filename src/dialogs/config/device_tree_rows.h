#pragma once

#include "core/object/interface.h"
#include "core/object/shared_types.h"

#include <memory>
#include <string>
#include <vector>

namespace ondavera {

class IAudioDevice;
class IAudioDeviceConfig;
class IEngineInfo;
class IStrings;

enum TDeviceNodeKind { dnkPlaylist, dnkPlayer, dnkCartwall, dnkCartPlayer, dnkDevice };

// One row of the device assignment tree. Device entries carry the key of the device
// assignment; the other kinds group them.
struct TDeviceNode {
    TDeviceNodeKind kind = dnkDevice;
    TPlayerType playerType = ptOrdinaryPlayer;
    int index = -1;
    int parentIndex = -1;
    int region = -1;
    bool pfl = false;
    TDeviceNode* parent = nullptr;
    std::vector<std::unique_ptr<TDeviceNode>> children;
};

// The rows of the device assignment tree without the window.
class TDeviceTreeRows {
public:
    // Rebuilds every row from the counts and the regions (nullptr: none).
    void Rebuild(IEngineInfo& info, IStrings* regions);

    const std::vector<std::unique_ptr<TDeviceNode>>& Roots() const { return roots_; }
    // Every row in tree order.
    std::vector<TDeviceNode*> Nodes() const;

    // The "Player" column: translated.
    std::string PlayerText(const TDeviceNode& node) const;
    // The assigned device of a device entry, nullptr when none; EOndavera for other rows.
    static Ref<IAudioDevice> GetDevice(const TDeviceNode& node, IAudioDeviceConfig& config);
    static void SetDevice(const TDeviceNode& node, IAudioDeviceConfig& config, const Ref<IAudioDevice>& device);
    // The "Device" column: the device's display name, "(default)" when none is assigned,
    // empty for rows that are no device entry.
    static std::string DeviceText(const TDeviceNode& node, IAudioDeviceConfig* config);

private:
    TDeviceNode* Add(TDeviceNode* parent, TDeviceNodeKind kind, TPlayerType type, int parentIndex, int index,
                     int region, bool pfl);
    void AddEntry(TDeviceNode* parent, TPlayerType type, int parentIndex, int index, bool pfl, bool perRegion);

    std::vector<std::unique_ptr<TDeviceNode>> roots_;
    std::vector<std::string> regions_;
};

} // namespace ondavera
