#pragma once

#include "core/object/shared_types.h"
#include "core/services/font.h"
#include "gui/framework/gui_options.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondavera {

// The playlist view's rules and texts that need no window: the skin's row and font rules,
// the state word of a row, the column layout keys. Tested headless.

enum TPlaylistSkinCondition { pscHistory, pscAlternate, pscState, pscItemType, pscCategory, pscFontCategory };
using TPlaylistSkinConditions = TEnumSet<TPlaylistSkinCondition>;

struct TPlaylistSkinRule {
    TPlaylistSkinConditions Conditions;
    TPlayerState State = psEmpty;
    TPlaylistItemType ItemType = pitUnknown;
    TPlaylistItemCategory Category = picOther;
    TPlaylistFontCategory FontCategory = plfcPlayerName;
    // RowColor and FontColor rules use Color, FontSize and FontStyle (style bits) Number,
    // FontName Text.
    TColor Color = 0;
    int Number = 0;
    std::string Text;
};

// The prefix of a rule key ("AlternateHistoryMusic", "PlayingTitle"): its parts are taken
// off the front in a fixed order, each tried once; nullopt when text is left over.
std::optional<TPlaylistSkinRule> ParseSkinRulePrefix(const std::string& prefix, bool withFontCategory);

// What a rule is matched against.
struct TSkinRowFacts {
    TPlayerState state = psEmpty;
    TPlaylistItemType itemType = pitUnknown;
    TPlaylistItemCategory category = picOther;
    bool history = false;
    bool odd = false;
};

// A rule without History never applies to a history item; font categories are checked only
// when `font` is given.
bool SkinRuleMatches(const TPlaylistSkinRule& rule, const TSkinRowFacts& row,
                     std::optional<TPlaylistFontCategory> font);

struct TPlaylistSkinRules {
    std::vector<TPlaylistSkinRule> RowColor, FontColor, FontSize, FontName, FontStyle;
    void Clear() { *this = {}; }
};

// Reads the rule keys out of "name=value" lines, in order. `colorOf` converts a colour text
// (the settings store's conversion); a FontSize or FontStyle value that is not a number is
// left out and reported to `ignored` with its key.
void ParseSkinRules(const std::vector<std::string>& lines, TPlaylistSkinRules& rules,
                    const std::function<TColor(const std::string&)>& colorOf,
                    const std::function<void(const std::string& key)>& ignored);

// The row colour: the item's own colour when coloured (kept with fixed item colours), else
// white, then the last matching RowColor rule.
TColor SkinRowColor(const TPlaylistSkinRules& rules, const TSkinRowFacts& row, bool colored, TColor itemColor,
                    bool fixedItemColors);

// The font of a cell: Arial, grey for history, 12 pt for backtiming and comments, else 16;
// bold for the player name and backtiming; then the rules, each list in turn.
TFont SkinItemFont(const TPlaylistSkinRules& rules, const TSkinRowFacts& row, TPlaylistFontCategory category);

// The row state the rules see: pre-listen, then next, then the player's state; psEmpty off a
// player.
TPlayerState RowState(bool onPlayer, bool pfl, bool isNext, TPlayerState playerState);

// The state word of the time column.
struct TStateTextFacts {
    bool isBreak = false;
    bool isCommand = false;
    bool onPlayer = false;
    TPlayerState playerState = psEmpty;
    bool pfl = false;
    bool isNext = false;
    bool automation = false;
    std::string caption;
    bool playerName = false;
};
std::string PlaylistStateText(const TStateTextFacts& facts);

// "ColWidths": one entry per column up to `columns`.
struct TColumnWidth {
    enum { Keep, AutoSize, Hide, Width } kind = Keep;
    int width = 0;
};
// Entries that are not numbers change nothing; `ignored` hears of each.
std::vector<TColumnWidth> ParseColumnWidths(const std::string& text, int columns,
                                            const std::function<void(const std::string&)>& ignored);
// A comma list of column indices; entries that are not numbers or out of 0 .. columns − 1
// are dropped (reported when not numbers).
std::vector<int> ParseColumnIndices(const std::string& text, int columns,
                                    const std::function<void(const std::string&)>& ignored);
// Where the overlay text goes: W/E and N/S place it at the padded edge, else centred.
void OverlayOrigin(const std::string& position, int viewWidth, int viewHeight, int textWidth, int textHeight,
                   int paddingX, int paddingY, int& x, int& y);

} // namespace ondavera
