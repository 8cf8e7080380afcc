#pragma once

#include <string>
#include <vector>

namespace ondavera {

// A device number of the audio module for this run: the device's name and the host's number of
// it (1 and up), 0 when no device of the host answers to the name.
struct TNumberedDevice {
    std::string name;
    int host = 0;
};

// Where `name` is among `names` (0-based), skipping those marked in `taken` (same length, or
// empty): the same name, else the one name that is the same without its card number ("(hw:2,0)"
// becomes "(hw:3,0)" when a USB interface is plugged in again after another card); -1 when
// there is none or more than one. Never some other device at the old place in the list: a
// player must not move to another card.
int FindDeviceName(const std::vector<std::string>& names, const std::string& name,
                   const std::vector<bool>& taken = {});

// Numbers the host's devices (named in host order) so that each keeps the number it had at the
// last start: `stored` holds the name kept for number n at index n-1 ("" where none was kept).
// A name no device answers to keeps its number as an absent device; a number without a kept
// name takes the host's device of that number, as it did before names were kept; the host's
// other devices fill numbers without a kept name and then follow the last number. Numbers
// without any device at the end are dropped.
std::vector<TNumberedDevice> NumberDevices(const std::vector<std::string>& stored,
                                           const std::vector<std::string>& host);

} // namespace ondavera
