/*
 * Works out what the item editor offers and converts between stored values and the form its
 * controls show, without touching a widget. The page, export and pre-listen choices depend only on
 * the feature set and flags passed in. The attribute, time and fade helpers come in pairs or feed
 * a control directly, so loading and saving follow one set of rules. No state is kept between
 * calls; AppendCueSheet alone changes an object it is given.
 */
#include "dialogs/itemeditor/item_editor_rules.h"

#include "core/object/update_object.h"
#include "core/text/datetime.h"
#include "playlist/items/cue_data.h"

#include <algorithm>
#include <cmath>

namespace ondavera {

TItemEditorPages ItemEditorPages(TOndaveraFeatures features, const TItemEditorKind& kind) {
    TItemEditorPages pages;
    const bool properties = features.Contains(rfProperties);
    pages.general = properties;
    pages.regionContainer = properties && kind.regionContainer;
    pages.attributes = properties && features.Contains(rfAttributeEditing);
    // A region container gets its own page instead of the plain one, even when both kind flags are
    // set.
    pages.container = kind.container && !kind.regionContainer;
    pages.pfl = kind.playable;
    pages.actions = kind.playable;
    pages.playback = kind.playable;
    pages.cueData = kind.cueable;
    pages.fileTag = features.Contains(rfSaveToTag);
    pages.metadataFile = features.Contains(rfSaveToVQM);
    pages.database = features.Contains(rfSaveToDatabase);
    pages.exportGroup = pages.fileTag || pages.metadataFile || pages.database;
    return pages;
}

TItemEditorExports ItemEditorExports(bool fileItem, bool handlerWritesTags, bool databaseUpdatesItems) {
    // Filled by position: three bools in the order fileTag, metadataFile, database, so reordering
    // the struct's fields would silently swap buttons.
    return {fileItem && handlerWritesTags, fileItem, databaseUpdatesItems};
}

bool ItemEditorWithPFL(bool requested, TOndaveraFeatures features, bool playable) {
    return requested && features.Contains(rfExtraPFL) && playable;
}

std::string RegionTabCaption(const std::vector<std::string>& regions, int index) {
    // The sign is tested before the cast, so a negative index takes the fallback instead of
    // wrapping to a huge position. With two regions configured, index 2 gives "Region 3".
    if (index >= 0 && index < static_cast<int>(regions.size())) {
        return regions[static_cast<std::size_t>(index)];
    }
    return "Region " + std::to_string(index + 1);
}

namespace {

bool HasName(const TAttributeRows& rows, const std::string& name) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == name; });
}

} // namespace

TAttributeRows AttributeRowsOf(const TAttributeRows& itemAttributes, const TAttributeRows& choices) {
    TAttributeRows rows = itemAttributes;
    for (const auto& choice : choices) {
        // Looks in the growing list, so a name configured twice still gets one row.
        if (!HasName(rows, choice.first)) {
            rows.emplace_back(choice.first, std::string{});
        }
    }
    return rows;
}

TAttributeRows AttributesToStore(const TAttributeRows& rows, const TAttributeRows& choices) {
    TAttributeRows stored;
    for (const auto& row : rows) {
        // An empty value under a name that is not configured is kept, since only configured names
        // come back as empty rows from AttributeRowsOf.
        if (row.second.empty() && HasName(choices, row.first)) {
            continue;
        }
        stored.push_back(row);
    }
    return stored;
}

// Empty input gives no entries, but a trailing semicolon gives an empty last one: "A; B;" becomes
// "A", "B" and "".
std::vector<std::string> AttributePickList(std::string_view choices) {
    std::vector<std::string> list;
    auto trim = [](std::string_view text) {
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        while (!text.empty() && text.back() == ' ') {
            text.remove_suffix(1);
        }
        return std::string(text);
    };
    if (choices.empty()) {
        return list;
    }
    for (;;) {
        const auto semicolon = choices.find(';');
        list.push_back(trim(choices.substr(0, semicolon)));
        if (semicolon == std::string_view::npos) {
            return list;
        }
        choices.remove_prefix(semicolon + 1);
    }
}

// A time of day lies from 0 up to but not including 1, so -1 cannot be mistaken for one. A picker
// value of 45000.75 is stored as 0.75.
double FixedStartTimeToStore(bool checked, double pickerTime) {
    if (!checked) {
        return -1.0;
    }
    // Only the time of day counts; the picker's date is today's.
    return pickerTime - std::floor(pickerTime);
}

int FadeDurationMilliseconds(TTimeValue fade) {
    // Rounded because seconds such as 2.2999999 would truncate to 2299 instead of 2300.
    return static_cast<int>(std::lround(static_cast<double>(TimeValueToSeconds(fade)) * 1000.0));
}

TTimeValue FadeDurationFromMilliseconds(int milliseconds) {
    return SecondsToTimeValue(static_cast<float>(milliseconds) / 1000.0f);
}

std::string StartTimeText(double value, std::string_view pattern) {
    return value < 0.0 ? std::string("-") : FormatDateTime(pattern, TDateTime(value));
}

std::string DurationText(TTimeValue duration) {
    return FormatTimeValue("hh:nn:ss", false, duration);
}

TTimeValue PFLOnAirStart(TTimeValue playbackEnd, TTimeValue endMonitor) {
    // An end of 200 s with a 15 s monitor time starts at 185 s; an end of 10 s would give -5 s and
    // starts at zero.
    return std::max(TTimeValue::zero(), playbackEnd - endMonitor);
}

bool AppendCueSheet(const Ref<ICueData>& target, const Ref<ICueData>& sheet,
                    const std::function<TReplaceTracks()>& ask) {
    // The scope spans the question, the deletions and the append, and both ways out end it
    // explicitly.
    UpdateScope update(*target);
    std::vector<int> tracks;
    for (int i = 0; i < target->GetCount(); ++i) {
        if (Query<ITrackCueDataItem>(target->GetItem(i))) {
            tracks.push_back(i);
        }
    }
    if (!tracks.empty()) {
        switch (ask()) {
        case TReplaceTracks::Cancel:
            update.End();
            return false;
        case TReplaceTracks::Yes:
            // Deletes from the highest index down so the collected indexes stay valid: with tracks
            // at 1 and 3, removing 1 first would move the other to 2. Entries that are not tracks
            // stay.
            for (auto i = tracks.rbegin(); i != tracks.rend(); ++i) {
                target->Delete(*i);
            }
            break;
        case TReplaceTracks::No:
            break;
        }
    }
    target->Append(Ref<IBaseList>(sheet));
    update.End();
    return true;
}

TEditorCommand ParseEditorCommand(std::string_view text) {
    // Whole-text comparison, so "EXTRAPFL SAVE" does not catch "EXTRAPFL SAVE TAG" and the order
    // of the tests does not matter.
    if (text == "EXTRAPFL CLOSE") {
        return TEditorCommand::Close;
    }
    if (text == "EXTRAPFL SAVE") {
        return TEditorCommand::Save;
    }
    if (text == "EXTRAPFL SAVE TAG") {
        return TEditorCommand::SaveTag;
    }
    if (text == "EXTRAPFL SAVE VQM") {
        return TEditorCommand::SaveVQM;
    }
    if (text == "EXTRAPFL SAVE DATABASE") {
        return TEditorCommand::SaveDatabase;
    }
    return TEditorCommand::None;
}

} // namespace ondavera
