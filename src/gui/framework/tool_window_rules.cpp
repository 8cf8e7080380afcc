/*
 * Checks whether a text command is addressed to one tool window and converts alignment numbers to
 * and from their names, in free functions that keep no state.
 */
#include "gui/framework/tool_window_rules.h"

#include "core/text/text.h"

#include <array>

namespace ondavera {

namespace {
// The position in the array is the alignment number, for both conversions below.
const std::array<const char*, 3> AlignmentNames = {"Left", "Right", "Center"};

} // namespace

std::optional<std::string> MatchRemoteCommand(const std::string& remoteID, const std::string& command) {
    if (remoteID.empty()) {
        return std::nullopt;
    }
    const std::size_t prefix = remoteID.size() + 1;
    // With remoteID "PL1" the prefix is 4, so "pl1 start" gives "start", while a bare "PL1" is too
    // short and matches nothing.
    if (command.size() < prefix || UpperCase(command.substr(0, prefix)) != remoteID + " ") {
        return std::nullopt;
    }
    return Trim(command.substr(prefix));
}

std::string AlignmentToStr(int alignment) {
    if (alignment >= 0 && alignment < static_cast<int>(AlignmentNames.size())) {
        return AlignmentNames[static_cast<std::size_t>(alignment)];
    }
    return {};
}

int StrToAlignment(const std::string& text, int defaultValue) {
    for (std::size_t i = 0; i < AlignmentNames.size(); ++i) {
        if (text == AlignmentNames[i]) {
            return static_cast<int>(i);
        }
    }
    return defaultValue;
}

} // namespace ondavera
