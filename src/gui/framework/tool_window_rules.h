#pragma once

#include "core/instance/instance_data.h"

#include <optional>
#include <string>

namespace ondavera {

// What a kind of tool window can do.
enum TToolWindowCapability {
    twcAutoHide,      // hides or minimizes itself automatically
    twcRemoteControl, // obeys remote commands under its remote identifier
};
using TToolWindowCapabilities = TEnumSet<TToolWindowCapability>;

// The command for a tool window with identifier `remoteID`, or nothing. The command's first
// Length(remoteID) + 1 characters, upper-cased, must equal the identifier followed by one
// blank; the identifier is compared as stored, so one with lower-case letters matches no
// command. The answer is the rest, trimmed.
std::optional<std::string> MatchRemoteCommand(const std::string& remoteID, const std::string& command);

// Text alignment of the text tool windows: 0 "Left", 1 "Right", 2 "Center".
std::string AlignmentToStr(int alignment);
// The alignment whose text equals `text` (case-sensitive), else `defaultValue`.
int StrToAlignment(const std::string& text, int defaultValue);

} // namespace ondavera
