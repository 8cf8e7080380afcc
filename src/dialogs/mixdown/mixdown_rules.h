#pragma once

#include "audio/config/mixdown_page.h"
#include "core/object/interface.h"
#include "core/text/time_value.h"

#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;
class IInstanceData;
class IPlaylist;
class IPlaylistItem;

// The chooser's rows: the built-in WAV writer first, then the profiles in their order.
std::vector<TMixdownProfile> MixdownProfileChoices(IConfiguration* config);
// The save dialog's filter of a row, as "Name (*.ext)|*.ext".
std::string MixdownFileFilter(const TMixdownProfile& choice, bool builtIn);

// The item a mixdown renders: a playlist of one item renders that item; more are wrapped in a
// new container item titled "Mixdown" with the fade given. EOndavera "Cannot mixdown an empty
// playlist." for an empty one.
Ref<IPlaylistItem> MixdownItemOf(IInstanceData* instance, const Ref<IPlaylist>& playlist, TTimeValue fadeDuration);

// What a source plays of its item: from cue-in to the smaller of cue-out (when above 0) and the
// source's duration; never below 0.
TTimeValue MixdownRenderLength(TTimeValue cueIn, TTimeValue cueOut, TTimeValue duration);
// The progress bar (0 to 10000) for a position; full past the end. A length of 0 shows an
// empty bar until the render is done.
int MixdownProgress(TTimeValue position, TTimeValue length);

// An item's share of the file: from cue-in to the first of its duration, start-next, fade-out
// and cue-out points above 0; never below 0.
TTimeValue CueSheetItemLength(IPlaylistItem& item);
// A start in the file as "mm:ss:ff" with 75 frames a second; minutes count on past 59.
std::string CueSheetTime(TTimeValue start);
// The cue sheet's lines for `audioFile` over the items of `playlist`.
std::vector<std::string> CueSheetLines(const std::string& audioFile, IPlaylist& playlist);
// Writes the lines, CR LF ended, in UTF-8, to `audioFile` + ".cue".
void WriteCueSheet(const std::string& audioFile, IPlaylist& playlist);

} // namespace ondavera
