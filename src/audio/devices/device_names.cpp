/*
 * Matches stored device names to the names the host lists now, so that a device keeps its place in
 * the table. NumberDevices runs its passes from the surest match to the loosest, and they share
 * the `taken` marks so that no host device is given out twice. A stored name without a match keeps
 * its slot with host 0.
 */
#include "audio/devices/device_names.h"

#include <string_view>

namespace ondavera {

namespace {

// ALSA names a card's device after the card's number, which the kernel gives in plug order.
std::string_view WithoutCardNumber(std::string_view name) {
    const std::size_t at = name.rfind(" (hw:");
    if (at == std::string_view::npos || name.empty() || name.back() != ')') {
        return name;
    }
    return name.substr(0, at);
}

bool Taken(const std::vector<bool>& taken, std::size_t i) {
    // An index past the end counts as free, so a caller may pass an empty vector.
    return i < taken.size() && taken[i];
}

} // namespace

int FindDeviceName(const std::vector<std::string>& names, const std::string& name,
                   const std::vector<bool>& taken) {
    if (name.empty()) {
        return -1;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!Taken(taken, i) && names[i] == name) {
            return static_cast<int>(i);
        }
    }
    const std::string_view bare = WithoutCardNumber(name);
    // The name has no card suffix to drop, and the exact search has already failed.
    if (bare == name) {
        return -1;
    }
    int found = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!Taken(taken, i) && WithoutCardNumber(names[i]) == bare) {
            if (found >= 0) {
                return -1; // two cards of one kind: which one was meant is unknown
            }
            found = static_cast<int>(i);
        }
    }
    return found;
}

std::vector<TNumberedDevice> NumberDevices(const std::vector<std::string>& stored,
                                           const std::vector<std::string>& host) {
    std::vector<TNumberedDevice> numbered(stored.size());
    std::vector<bool> taken(host.size(), false);
    auto take = [&](std::size_t n, int h) {
        // Host numbers start at 1, which leaves 0 to mean not there.
        numbered[n] = TNumberedDevice{host[static_cast<std::size_t>(h)], h + 1};
        taken[static_cast<std::size_t>(h)] = true;
    };
    // The same name first, for every number, so that a card whose number changed never takes
    // the place of one that kept it.
    for (std::size_t n = 0; n < stored.size(); ++n) {
        numbered[n].name = stored[n];
        for (std::size_t h = 0; h < host.size() && !stored[n].empty(); ++h) {
            if (!taken[h] && host[h] == stored[n]) {
                take(n, static_cast<int>(h));
                break;
            }
        }
    }
    // Exact matches are already taken, so of two like cards the one left over can still be matched
    // without ambiguity.
    for (std::size_t n = 0; n < stored.size(); ++n) {
        if (numbered[n].host == 0 && !stored[n].empty()) {
            if (const int h = FindDeviceName(host, stored[n], taken); h >= 0) {
                take(n, h);
            }
        }
    }
    // A slot with no stored name takes the host device at its own index, if still free.
    for (std::size_t n = 0; n < stored.size(); ++n) {
        if (stored[n].empty() && n < host.size() && !taken[n]) {
            take(n, static_cast<int>(n));
        }
    }
    std::size_t free = 0;
    for (std::size_t h = 0; h < host.size(); ++h) {
        if (taken[h]) {
            continue;
        }
        // A slot that holds a name is passed over even when its device is absent, so a new device
        // can't take its place.
        while (free < numbered.size() && (numbered[free].host != 0 || !numbered[free].name.empty())) {
            ++free;
        }
        if (free == numbered.size()) {
            numbered.emplace_back();
        }
        take(free, static_cast<int>(h));
    }
    // Only trailing empty slots go; removing one in the middle would shift the numbers after it.
    while (!numbered.empty() && numbered.back().host == 0 && numbered.back().name.empty()) {
        numbered.pop_back();
    }
    return numbered;
}

} // namespace ondavera
