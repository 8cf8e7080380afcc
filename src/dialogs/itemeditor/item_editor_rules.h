#pragma once

#include "core/instance/instance_data.h"
#include "core/object/interface.h"
#include "core/text/time_value.h"

#include <functional>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondavera {

// What the item editor offers, from the runtime features and the item's kind. The feature
// switches only ever hide; the kind decides the pages that hold the item's own parts.
struct TItemEditorPages {
    bool general = false;
    bool regionContainer = false;
    bool attributes = false;
    bool container = false;
    bool pfl = false;
    bool actions = false;
    bool playback = false;
    bool cueData = false;
    bool exportGroup = false;
    bool fileTag = false;
    bool metadataFile = false;
    bool database = false;
};

struct TItemEditorKind {
    bool playable = false;
    bool cueable = false;
    bool container = false;
    bool regionContainer = false;
};

TItemEditorPages ItemEditorPages(TOndaveraFeatures features, const TItemEditorKind& kind);

// Whether the shown export buttons can act: a file whose handler writes tags, a file at all,
// a database that can update items.
struct TItemEditorExports {
    bool fileTag = false;
    bool metadataFile = false;
    bool database = false;
};
TItemEditorExports ItemEditorExports(bool fileItem, bool handlerWritesTags, bool databaseUpdatesItems);

// The pre-listen player only when asked for, allowed and the item can play at all.
bool ItemEditorWithPFL(bool requested, TOndaveraFeatures features, bool playable);

// Tab i of a region container: the configured region's name, else "Region <i+1>".
std::string RegionTabCaption(const std::vector<std::string>& regions, int index);

// The attribute grid: the item's attributes, then an empty row for every configured name it
// lacks; on save, empty rows of configured names go, the rest is stored.
using TAttributeRows = std::vector<std::pair<std::string, std::string>>;
TAttributeRows AttributeRowsOf(const TAttributeRows& itemAttributes, const TAttributeRows& choices);
TAttributeRows AttributesToStore(const TAttributeRows& rows, const TAttributeRows& choices);
// A row's pick list: the configured choices split at ";", blanks around each ";" dropped.
std::vector<std::string> AttributePickList(std::string_view choices);

// The fixed start time stored: the picker's time of day when checked, else -1.
double FixedStartTimeToStore(bool checked, double pickerTime);

// The fade edit in milliseconds (0 to 30000) and back.
int FadeDurationMilliseconds(TTimeValue fade);
TTimeValue FadeDurationFromMilliseconds(int milliseconds);

// "Last played:" and "Planned:": the start time in the pattern, "-" for a negative one.
inline constexpr std::string_view LastPlayedPattern = "dddddd, tt";
inline constexpr std::string_view PlannedPattern = "tt";
std::string StartTimeText(double value, std::string_view pattern);

// The "Duration:" edit: a typed duration as it is stored, shown in the long time format.
std::string DurationText(TTimeValue duration);

// Where pre-listen of an item that is on air starts: its end minus the end-monitor time,
// not before the start.
TTimeValue PFLOnAirStart(TTimeValue playbackEnd, TTimeValue endMonitor);

class ICueData;
enum class TReplaceTracks { Yes, No, Cancel };
// Appends the entries of a read cue sheet to the item's cue data in one update. When the
// data already holds track entries, `ask` decides: Yes drops them first, No keeps them,
// Cancel changes nothing (false).
bool AppendCueSheet(const Ref<ICueData>& target, const Ref<ICueData>& sheet,
                    const std::function<TReplaceTracks()>& ask);

enum class TEditorCommand { None, Close, Save, SaveTag, SaveVQM, SaveDatabase };
// The remote commands every open editor takes; only these exact texts.
TEditorCommand ParseEditorCommand(std::string_view text);

} // namespace ondavera
