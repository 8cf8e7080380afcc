/*
 * Decides what a mixdown renders and describes it to the user, from the writer's choices and file
 * filter to the item, the progress figure and the cue sheet. The functions keep no state between
 * calls. The cue sheet is built in layers: each item's length moves the running start on, the
 * start becomes a frame time, and the finished lines are joined and written beside the audio file.
 */
#include "dialogs/mixdown/mixdown_rules.h"

#include "core/instance/instance_data.h"
#include "core/lists/atomic_file.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <algorithm>

namespace ondavera {

std::vector<TMixdownProfile> MixdownProfileChoices(IConfiguration* config) {
    // Row 0 is the built-in writer, so the profile at place n, counted from 0, sits in row n + 1.
    // Without a configuration this row stands alone.
    std::vector<TMixdownProfile> rows{{"WAV (various formats)", "wav", "(internal encoder)"}};
    if (config) {
        for (TMixdownProfile& profile : ReadMixdownProfiles(*config)) {
            rows.push_back(std::move(profile));
        }
    }
    return rows;
}

std::string MixdownFileFilter(const TMixdownProfile& choice, bool builtIn) {
    if (builtIn) {
        return "WAV (*.wav)|*.wav";
    }
    return choice.name + " (*." + choice.extension + ")|*." + choice.extension;
}

Ref<IPlaylistItem> MixdownItemOf(IInstanceData* instance, const Ref<IPlaylist>& playlist, TTimeValue fadeDuration) {
    if (!playlist || playlist->GetCount() == 0) {
        throw EOndavera("Cannot mixdown an empty playlist.");
    }
    // A single item is returned unwrapped, so the fade duration plays no part in its render.
    if (playlist->GetCount() == 1) {
        return playlist->GetItem(0);
    }
    Ref<IContainerPlaylistItem> container = instance->GetFactory()->CreateContainerPlaylistItem();
    container->SetTitle("Mixdown");
    container->SetFadeDuration(fadeDuration);
    container->GetPlaylist()->Assign(Ref<IBaseList>(playlist));
    return Ref<IPlaylistItem>(container);
}

TTimeValue MixdownRenderLength(TTimeValue cueIn, TTimeValue cueOut, TTimeValue duration) {
    // A cue-out of 0 or less counts as unset. With cue-in 2 s, cue-out 10 s and duration 8 s the
    // end is 8 s and the result 6 s.
    const TTimeValue end = cueOut > TTimeValue{0} ? std::min(cueOut, duration) : duration;
    return std::max(end - cueIn, TTimeValue{0});
}

int MixdownProgress(TTimeValue position, TTimeValue length) {
    // Also keeps the division below from meeting a length of 0.
    if (length <= TTimeValue{0} || position <= TTimeValue{0}) {
        return 0;
    }
    // In 128 bits: a long show times 10000 overflows 64.
    const __int128 value = static_cast<__int128>(position.count()) * 10000 / length.count();
    return value > 10000 ? 10000 : static_cast<int>(value);
}

TTimeValue CueSheetItemLength(IPlaylistItem& item) {
    TTimeValue end = item.GetDuration();
    for (const TCuePositionType type : {ptStartNext, ptFadeOut, ptCueOut}) {
        const TTimeValue point = item.GetCuePosition(type);
        // Points at 0 or below are skipped as unset. Duration 200 s, start-next 190 s, fade-out
        // 195 s and cue-in 5 s give 190 − 5 = 185 s.
        if (point > TTimeValue{0}) {
            end = std::min(end, point);
        }
    }
    return std::max(end - item.GetCuePosition(ptCueIn), TTimeValue{0});
}

std::string CueSheetTime(TTimeValue start) {
    // Part frames are cut off: 61.5 s is 4612.5 frames, taken as 4612, which reads "01:01:37".
    const std::int64_t frames = std::max<std::int64_t>(start.count(), 0) * 75 / TimeValuesPerSecond;
    return Format("%.2d:%.2d:%.2d", static_cast<int>(frames / (75 * 60)), static_cast<int>(frames / 75 % 60),
                  static_cast<int>(frames % 75));
}

std::vector<std::string> CueSheetLines(const std::string& audioFile, IPlaylist& playlist) {
    std::vector<std::string> lines{"FILE \"" + audioFile + "\" WAVE"};
    TTimeValue start{0};
    const int count = playlist.GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IPlaylistItem> item = playlist.GetItem(i);
        lines.push_back(Format("  TRACK %.2d AUDIO", i + 1));
        lines.push_back("    TITLE \"" + item->GetTitle() + "\"");
        lines.push_back("    PERFORMER \"" + item->GetArtistsString() + "\"");
        lines.push_back("    INDEX 01 " + CueSheetTime(start));
        // The sum keeps full precision and only the printed time is cut to frames, so rounding
        // does not build up from track to track.
        start += CueSheetItemLength(*item);
    }
    return lines;
}

void WriteCueSheet(const std::string& audioFile, IPlaylist& playlist) {
    std::string text;
    for (const std::string& line : CueSheetLines(audioFile, playlist)) {
        text += line;
        text += "\r\n";
    }
    // The suffix is added to the whole name, so "show.wav" gets "show.wav.cue".
    WriteFileAtomically(audioFile + ".cue", text);
}

} // namespace ondavera
