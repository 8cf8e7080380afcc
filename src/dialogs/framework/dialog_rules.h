#pragma once

#include "core/text/time_value.h"

#include <optional>
#include <string>
#include <vector>

namespace ondavera {

// The rules of the plug-in dialogs that need no window, so they are tested headless.

// ---- the Add menu of a list page

// One entry of the Add menu: a group (tag -1, with children) or a class (its index).
struct TAddMenuEntry {
    std::string caption;
    int tag = -1;
    std::vector<TAddMenuEntry> children;
};
struct TAddMenuClass {
    std::string category;
    std::string description;
};
// Groups first, in order of their first class; then the classes without a category, in
// order. Each class is tagged with its index in `classes`.
std::vector<TAddMenuEntry> BuildAddMenu(const std::vector<TAddMenuClass>& classes);

// ---- an action's time offset on a time picker

struct TOffsetPicker {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    bool backward = false;
};
// Whole seconds, negative backward; the picker shows a time of day, so a day or more wraps.
TOffsetPicker OffsetToPicker(int offset);
int PickerToOffset(const TOffsetPicker& picker);

// ---- a cue position as a time picker and milliseconds

struct TCuePositionParts {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
};
// Rounded to the nearest millisecond, as a time of day (a day or more wraps).
TCuePositionParts SplitCuePosition(TTimeValue position);
// Exact: no unit is lost on the way back.
TTimeValue JoinCuePosition(const TCuePositionParts& parts);
// "%.3d" of a milliseconds value held in 0..999.
std::string MillisecondsText(int milliseconds);

// ---- a stream duration typed by the user

// "s", "m:s" or "h:m:s" in digits; nothing for any other text (a typing error must not
// silently make the stream unlimited).
std::optional<TTimeValue> ParseStreamDuration(const std::string& text);
// The text the duration edit shows: "h:nn:ss".
std::string StreamDurationText(TTimeValue duration);

// ---- choices that may name something the system no longer has

struct TChoice {
    std::string caption;
    std::string value;
};
struct TChoiceList {
    std::vector<TChoice> entries;
    // -1: no entry.
    int selected = -1;
};
// The entries in order and the one whose value equals `current`. A non-empty `current`
// that none has is kept as an extra last entry, captioned `missingCaption`, and selected,
// so OK stores it again unless the user picks another; with an empty `current` the first
// entry is selected.
TChoiceList BuildChoices(std::vector<TChoice> entries, const std::string& current,
                         const std::string& missingCaption);
// The caption of something missing: "<name> (not present)" (translated).
std::string NotPresentCaption(const std::string& name);

// ---- files

// "Label|mask;mask|Label|mask" as a file dialog filter: "Label (mask mask);;Label (mask)";
// "*.*" becomes "*".
std::string QtFileFilter(const std::string& filter);
// The path with "." + `extension` added when its file name has no extension.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

// ---- the message box with caller-given buttons

// The box's layout from the message font's average character size (the 52 letters A-Z,
// a-z: total width / 52, and their height), each value rounded as a multiply-then-divide.
struct TMessageMetrics {
    int horzMargin = 0;
    int vertMargin = 0;
    int horzSpacing = 0;
    int vertSpacing = 0;
    int buttonWidth = 0;
    int buttonHeight = 0;
    int buttonSpacing = 0;
};
// `widestCaption`: the widest button caption in the font, in pixels.
TMessageMetrics MessageMetrics(int cx, int cy, int widestCaption);
// Multiply, then divide, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator);

// What Ctrl+C copies: dash lines of 27 "-" around the caption, the message and the buttons'
// captions (each without "&" and followed by three blanks), every line ending in CR LF.
std::string MessageCopyText(const std::string& caption, const std::string& message,
                            const std::vector<std::string>& buttons);

} // namespace ondavera
