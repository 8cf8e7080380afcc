#pragma once

#include <string_view>

namespace oa {

// Where the sound libraries' own messages go ("ALSA lib ... Unknown PCM", "Cannot connect to
// server socket"): by default libasound and libjack print them to stderr, between the program's
// own lines. Any thread, once or again; the sink is called on whichever thread a library speaks
// and must be thread-safe. Null: the libraries' defaults again.
using LibraryLogSink = void (*)(std::string_view text);
void routeLibraryMessages(LibraryLogSink sink);
// A line of the layer's own for the same sink (dropped while none is set).
void logLibraryText(std::string_view text);

} // namespace oa
