/*
 * Keeps a sorted table that assigns audio devices to players, keyed by player type, parent, index,
 * region and PFL. BuildDevice and BuildRegionDevices answer from it and fall back to the
 * instance's first device. LoadConfig builds a new table from the configuration and swaps it in;
 * SaveConfig writes a copy of the table back in place of the old sections. The table's lock is
 * held only while the table itself is read or changed, not during calls to the configuration or
 * the device list.
 */
#include "core/services/audio_device_config.h"

#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/services/audio_device_list.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace ondavera {

namespace {

// The sort order of the table: the playback entry (pfl false) comes right before the PFL entry of
// the same player and region.
auto KeyOf(const TDeviceConfigEntry& e) {
    return std::make_tuple(static_cast<int>(e.playerType), e.parentIndex, e.index, e.region, e.pfl);
}

bool SameKey(const TDeviceConfigEntry& e, TPlayerType type, int parent, int index, int region, bool pfl) {
    return e.playerType == type && e.parentIndex == parent && e.index == index && e.region == region &&
           e.pfl == pfl;
}

// Any negative number is written as "x" and is read back by ParseKeyNumber as -1.
std::string KeyNumber(int value) {
    return value < 0 ? std::string("x") : std::to_string(value);
}

// A decimal number, else -1 (an "x" or anything else that is no number).
int ParseKeyNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number that fits an int: "12" gives 12, while "12a", an empty text
    // and an overflowing number give -1.
    if (ec != std::errc() || ptr != end) {
        return -1;
    }
    return value;
}

// Sets or removes one key in a table, keeping it sorted.
void SetEntry(std::vector<TDeviceConfigEntry>& entries, TPlayerType type, int parent, int index, int region,
              bool pfl, const Ref<IAudioDevice>& device) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const TDeviceConfigEntry& e) {
        return SameKey(e, type, parent, index, region, pfl);
    });
    // A null device means removal, so an entry in the table has a device. SaveConfig relies on
    // this when it asks for the ID.
    if (device) {
        if (found != entries.end()) {
            found->device = device;
            return;
        }
        // The entry takes index before parent, the other way round from this function's
        // parameters.
        entries.push_back(TDeviceConfigEntry{type, index, parent, region, pfl, device});
        std::stable_sort(entries.begin(), entries.end(),
                         [](const TDeviceConfigEntry& a, const TDeviceConfigEntry& b) { return KeyOf(a) < KeyOf(b); });
    } else if (found != entries.end()) {
        entries.erase(found);
    }
}

Ref<IAudioDevice> FindDeviceByID(const std::vector<Ref<IAudioDevice>>& devices, const std::string& id) {
    // A value missing from the configuration is read as an empty ID and so finds no device.
    if (id.empty()) {
        return nullptr;
    }
    for (const Ref<IAudioDevice>& device : devices) {
        if (device && device->GetID() == id) {
            return device;
        }
    }
    return nullptr;
}

} // namespace

// Parent -1, index 0 and region 1 give the role's name followed by "_x_0_1". PFL is not part of
// the name: both entries of a player share one section and differ in the key written there.
std::string DeviceConfigSection(TPlayerType type, int parentIndex, int index, int region) {
    return Format("%s_%s_%s_%s", PlayerTypeToDeviceName(type), KeyNumber(parentIndex), KeyNumber(index),
                  KeyNumber(region));
}

// A leaf table: nothing else is locked while its lock is held.
TAudioDeviceConfig::TAudioDeviceConfig(IInstanceData* instance)
    : TMutexInstanceObject(instance, TLockRank::Dispatcher) {}

// Finds only an exact key; null means that nothing is configured. -1 is compared like any other
// number and is no wildcard.
Ref<IAudioDevice> TAudioDeviceConfig::GetDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                                bool iPFL) {
    BeginRead();
    Ref<IAudioDevice> device;
    for (const TDeviceConfigEntry& e : entries_) {
        if (SameKey(e, iPlayerType, iParentIndex, iIndex, iRegion, iPFL)) {
            // Takes its own reference under the lock, so the device stays alive if the entry is
            // replaced afterwards.
            device = e.device;
            break;
        }
    }
    EndRead();
    return device;
}

void TAudioDeviceConfig::SetDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion, bool iPFL,
                                   const Ref<IAudioDevice>& iDevice) {
    // The replaced device is released after the lock is given back.
    std::vector<TDeviceConfigEntry> old;
    BeginWriteLock();
    try {
        // The copy holds a second reference to each device, so SetEntry cannot drop the last one
        // while the lock is held.
        old = entries_;
        SetEntry(entries_, iPlayerType, iParentIndex, iIndex, iRegion, iPFL, iDevice);
    } catch (...) {
        // The lock must be given back before the exception leaves, or the table would stay locked.
        EndWriteLock();
        throw;
    }
    EndWriteLock();
}

Ref<IAudioDevice> TAudioDeviceConfig::BuildDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex,
                                                  int iRegion, bool iPFL) {
    // GetDevice has given its lock back when it returns, so the calls to the instance below run
    // without it.
    if (Ref<IAudioDevice> device = GetDevice(iPlayerType, iParentIndex, iIndex, iRegion, iPFL)) {
        return device;
    }
    Ref<IAudioDeviceList> devices = Instance() ? Instance()->GetAudioDevices() : nullptr;
    if (!devices) {
        // Without a device list, this fails as a request for item 0 that is out of range.
        throw EListError(Format("List index out of bounds (%d)", 0));
    }
    return devices->GetItem(0);
}

Ref<IAudioDeviceList> TAudioDeviceConfig::BuildRegionDevices(TPlayerType iPlayerType, int iParentIndex, int iIndex,
                                                             bool iPFL) {
    Ref<IAudioDeviceList> result(MakeRef<TAudioDeviceList>(Instance()));
    Ref<IStrings> regions = Instance() ? Instance()->GetRegions() : nullptr;
    const int count = regions ? regions->GetCount() : 0;
    // Adds one device for each region in order, so the position in the result is the region's
    // number. A region without a setting gets the fallback device and leaves no gap. Without
    // regions the list is empty.
    for (int r = 0; r < count; ++r) {
        result->Add(Ref<IInterface>(BuildDevice(iPlayerType, iParentIndex, iIndex, r, iPFL)));
    }
    return result;
}

void TAudioDeviceConfig::LoadConfig() {
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    // The devices are collected once, so that each ID in the configuration is matched against the
    // same list.
    std::vector<Ref<IAudioDevice>> devices;
    if (Ref<IAudioDeviceList> list = Instance() ? Instance()->GetAudioDevices() : nullptr) {
        for (int i = 0; i < list->GetCount(); ++i) {
            devices.push_back(list->GetItem(i));
        }
    }
    // Filled without the lock, as no other thread can see it yet. Without a configuration it stays
    // empty, and the swap then clears the table.
    std::vector<TDeviceConfigEntry> loaded;
    if (config) {
        static const TPlayerType Types[] = {ptOrdinaryPlayer, ptCartPlayer, ptPFLPlayer, ptErrorCheck};
        Ref<IStrings> sections = config->GetSections(ccDevices);
        TOndaveraRegExpr expr("(\\S+)_(\\S+)_(\\S+)_(\\S+)");
        for (int s = 0; sections && s < sections->GetCount(); ++s) {
            const std::string section = sections->GetItem(s);
            if (!expr.Exec(section)) {
                continue;
            }
            const std::string role = expr.GetMatch(1);
            // Compares with the same texts that DeviceConfigSection writes, so saved sections are
            // recognised again. A section with another role is skipped.
            const TPlayerType* type = std::find_if(std::begin(Types), std::end(Types), [&](TPlayerType t) {
                return PlayerTypeToDeviceName(t) == role;
            });
            if (type == std::end(Types)) {
                continue;
            }
            const int parent = ParseKeyNumber(expr.GetMatch(2));
            const int index = ParseKeyNumber(expr.GetMatch(3));
            const int region = ParseKeyNumber(expr.GetMatch(4));
            // One section can give two entries, this one and the PFL one below. An ID that matches
            // no current device gives null and adds no entry, so a later SaveConfig does not write
            // that setting back.
            SetEntry(loaded, *type, parent, index, region, false,
                     FindDeviceByID(devices, config->ReadString(ccDevices, section, "Playback", "")));
            SetEntry(loaded, *type, parent, index, region, true,
                     FindDeviceByID(devices, config->ReadString(ccDevices, section, "PFL", "")));
        }
    }
    // Swapped in whole, so a player building its source meanwhile sees the old or the new table.
    BeginWriteLock();
    // The old table is now in "loaded" and is released on return, after the lock is given back.
    std::swap(entries_, loaded);
    EndWriteLock();
}

void TAudioDeviceConfig::SaveConfig() {
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    // Works on a copy, so the table is not locked while the configuration is written.
    const std::vector<TDeviceConfigEntry> entries = Entries();
    if (Ref<IStrings> sections = config->GetSections(ccDevices)) {
        // The names are copied before the first section is erased, so the walk does not depend on
        // how erasing affects the list.
        std::vector<std::string> names;
        for (int s = 0; s < sections->GetCount(); ++s) {
            names.push_back(sections->GetItem(s));
        }
        // Erases all device sections first; otherwise the settings of entries since removed would
        // come back at the next load.
        for (const std::string& name : names) {
            config->EraseSection(ccDevices, name);
        }
    }
    for (const TDeviceConfigEntry& e : entries) {
        config->WriteString(ccDevices, DeviceConfigSection(e.playerType, e.parentIndex, e.index, e.region),
                            e.pfl ? "PFL" : "Playback", e.device->GetID());
    }
}

// Gives a snapshot: later changes to the table do not show in it, and its references keep the
// devices alive.
std::vector<TDeviceConfigEntry> TAudioDeviceConfig::Entries() {
    BeginRead();
    std::vector<TDeviceConfigEntry> copy = entries_;
    EndRead();
    return copy;
}

} // namespace ondavera
