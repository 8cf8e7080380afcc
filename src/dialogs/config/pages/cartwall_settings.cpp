/*
 * Loads the cart wall and pre-listen player settings from the configuration into plain structs and
 * writes them back. Each group uses one section name in two stores, ccMain and ccGUI, so a key
 * must be read and written with the same store. Reading supplies defaults and limits some numbers,
 * while writing stores the struct as it is. Favourites are numbered keys, so after writing a
 * shorter list the leftover ones have to be removed, which means rebuilding the whole GUI section.
 */
#include "dialogs/config/pages/cartwall_settings.h"

#include "core/lists/strings.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "dialogs/config/config_tree.h"
#include "dialogs/config/pages/playlist_settings.h"
#include "playout/cart_wall_control.h"

#include <algorithm>

namespace ondavera {

namespace {

const char* const Cartwall = "Cartwall";
const char* const ExtraPFL = "ExtraPFL";
// Sets bits 0, 8, 11 and 12. All four are also in EditedExtraPFLOptions (0x1BA1), so no default
// lies outside what the page edits.
constexpr TPlayerOptions DefaultExtraPFLOptions{0x1901};

// Numbering starts at 0, so the first favourite is stored as "Favorite0".
std::string FavoriteKey(std::size_t i) { return Format("Favorite%d", static_cast<int>(i)); }

// Tells whether a key is a numbered favourite at or past count, ignoring case. With count 2,
// "Favorite1" is kept and "favorite2" is stale, while "FavoriteX" is not a numbered key at all.
bool IsStaleFavorite(const std::string& name, std::size_t count) {
    // The length test has to come first: for a bare "Favorite" the digit test would pass on an
    // empty range, and std::stoul would then throw on the empty rest.
    if (name.size() <= 8 || LowerCase(name.substr(0, 8)) != "favorite" ||
        !std::all_of(name.begin() + 8, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return std::stoul(name.substr(8)) >= count;
}

// The store can only drop whole sections: keep every other line of it and write them back.
void EraseFavoritesFrom(IConfiguration& config, std::size_t count) {
    // The lines must be fetched before the section is erased, because they are the only source for
    // writing it back.
    Ref<IStrings> lines = config.ReadSectionValues(ccGUI, Cartwall);
    // A first pass only looks for a stale key, so the section is left untouched when the list has
    // not become shorter.
    bool stale = false;
    for (int i = 0; i < lines->GetCount(); ++i) {
        stale = stale || IsStaleFavorite(lines->GetName(i), count);
    }
    if (!stale) {
        return;
    }
    config.EraseSection(ccGUI, Cartwall);
    for (int i = 0; i < lines->GetCount(); ++i) {
        const std::string name = lines->GetName(i);
        // A line without a name has no key to be written under, so it is not carried over.
        if (name.empty() || IsStaleFavorite(name, count)) {
            continue;
        }
        std::string value = lines->GetValueFromIndex(i);
        // Removes one enclosing pair of quotes, so "a b" in quotes is written back as plain a b.
        // The length test keeps a value that is a single quote character from counting as a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        config.WriteString(ccGUI, Cartwall, name, value);
    }
}

} // namespace

TCartwallConfigData ReadCartwallConfig(IConfiguration& config) {
    TCartwallConfigData d;
    // A missing key gives 0, a stored -5 becomes 0 and 4000 becomes 1000.
    d.EOFWarning = std::clamp(config.ReadInteger(ccMain, Cartwall, "EOFWarning", 0), 0, 1000);
    d.DefaultSet = config.ReadString(ccMain, Cartwall, "DefaultSet", "");
    d.ControlOptions = ReadCartwallControlOptions(config, ccMain, Cartwall, DefaultCartwallControlOptions());
    d.OwnWindow = config.ReadOnOff(ccGUI, Cartwall, "OwnWindow", false);
    d.DisplayMode = ReadPlayerDisplayMode(config, ccGUI, Cartwall, dmRemain, "DisplayMode");
    d.Options = ReadCartwallOptions(config, ccGUI, Cartwall, DefaultCartwallOptions);
    d.EmbeddedOptions = ReadCartwallEmbeddedOptions(config, ccGUI, Cartwall, DefaultCartwallEmbeddedOptions);
    d.WindowOptions = ReadCartwallWindowOptions(config, ccGUI, Cartwall, DefaultCartwallWindowOptions);
    d.PlayerOptions = ReadPlayerOptions(config, ccGUI, Cartwall, DefaultCartPlayerOptions);
    d.Buttons = ReadPlayerButtons(config, ccGUI, Cartwall, DefaultCartPlayerButtons);
    d.ProgressBarOptions = ReadProgressBarOptions(config, ccGUI, Cartwall, "ProgressBar", DefaultProgressBarOptions);
    d.TimeFormatRemain = config.ReadString(ccGUI, Cartwall, "TimeFormatRemain", "nn:ss");
    d.TimeFormatElapsed = config.ReadString(ccGUI, Cartwall, "TimeFormatElapsed", "nn:ss");
    d.TimeFormatRamp = config.ReadString(ccGUI, Cartwall, "TimeFormatRamp", "ss");
    d.ClickCommand = ReadPlayerCommand(config, ccGUI, Cartwall, pcNone, "ClickCommand");
    // Negative numbers become 0. No upper limit is applied here.
    d.Monitor = std::max(0, config.ReadInteger(ccGUI, Cartwall, "Monitor", 0));
    // Reads upwards from 0 until the first missing or empty key, so the numbers must run without
    // gaps. With only Favorite0 and Favorite2 stored, the list gets one entry.
    for (std::size_t i = 0;; ++i) {
        std::string favorite = config.ReadString(ccGUI, Cartwall, FavoriteKey(i), "");
        if (favorite.empty()) {
            break;
        }
        d.Favorites.push_back(std::move(favorite));
    }
    return d;
}

void WriteCartwallConfig(IConfiguration& config, const TConfigCounts& counts, const TCartwallConfigData& d) {
    // Enabled and the grid come from the counts, not from d, and ReadCartwallConfig does not load
    // them.
    config.WriteOnOff(ccMain, Cartwall, "Enabled", counts.cartwallEnabled);
    // The grid has at least one column and one row in the store, so a count of 0 is written as 1.
    config.WriteInteger(ccMain, Cartwall, "PlayerCountX", std::max(1, counts.cartPlayersX));
    config.WriteInteger(ccMain, Cartwall, "PlayerCountY", std::max(1, counts.cartPlayersY));
    config.WriteInteger(ccMain, Cartwall, "EOFWarning", d.EOFWarning);
    config.WriteString(ccMain, Cartwall, "DefaultSet", d.DefaultSet);
    WriteCartwallControlOptions(config, ccMain, Cartwall, d.ControlOptions);
    config.WriteOnOff(ccGUI, Cartwall, "OwnWindow", d.OwnWindow);
    config.WriteString(ccGUI, Cartwall, "TimeFormatRemain", d.TimeFormatRemain);
    config.WriteString(ccGUI, Cartwall, "TimeFormatElapsed", d.TimeFormatElapsed);
    config.WriteString(ccGUI, Cartwall, "TimeFormatRamp", d.TimeFormatRamp);
    config.WriteInteger(ccGUI, Cartwall, "Monitor", d.Monitor);
    WriteCartwallOptions(config, ccGUI, Cartwall, d.Options);
    WriteCartwallEmbeddedOptions(config, ccGUI, Cartwall, d.EmbeddedOptions);
    WriteCartwallWindowOptions(config, ccGUI, Cartwall, d.WindowOptions);
    // The last argument limits the write to the bits the pages edit: 0x3FBF leaves out bit 6, and
    // 0x07DF on the next line leaves out bit 5.
    WritePlayerOptions(config, ccGUI, Cartwall, d.PlayerOptions, EditedCartPlayerOptions);
    WritePlayerButtons(config, ccGUI, Cartwall, d.Buttons, EditedCartPlayerButtons);
    WriteProgressBarOptions(config, ccGUI, Cartwall, "ProgressBar", d.ProgressBarOptions, EditedProgressBarOptions);
    WritePlayerDisplayMode(config, ccGUI, Cartwall, d.DisplayMode, "DisplayMode");
    WritePlayerCommand(config, ccGUI, Cartwall, d.ClickCommand, "ClickCommand");
    for (std::size_t i = 0; i < d.Favorites.size(); ++i) {
        config.WriteString(ccGUI, Cartwall, FavoriteKey(i), d.Favorites[i]);
    }
    // If five favourites were stored and three remain, the loop above has rewritten Favorite0 to
    // Favorite2 and this drops Favorite3 and Favorite4.
    EraseFavoritesFrom(config, d.Favorites.size());
}

// The fallbacks here differ from the struct's own initial values, such as 255 against 0 for Color,
// so a struct read from an empty store is not equal to a default-constructed one.
TExtraPFLConfigData ReadExtraPFLConfig(IConfiguration& config) {
    TExtraPFLConfigData d;
    d.Color = config.ReadInteger(ccMain, ExtraPFL, "Color", 255);
    d.EOFWarning = std::clamp(config.ReadInteger(ccMain, ExtraPFL, "EOFWarning", 0), 0, 1000);
    d.DisplayMode = ReadPlayerDisplayMode(config, ccGUI, ExtraPFL, dmRemain, "DisplayMode");
    d.TimeFormatRemain = config.ReadString(ccGUI, ExtraPFL, "TimeFormatRemain", "nn:ss");
    d.TimeFormatElapsed = config.ReadString(ccGUI, ExtraPFL, "TimeFormatElapsed", "nn:ss");
    d.TimeFormatRamp = config.ReadString(ccGUI, ExtraPFL, "TimeFormatRamp", "ss");
    d.PlayerOptions = ReadPlayerOptions(config, ccGUI, ExtraPFL, DefaultExtraPFLOptions);
    d.ProgressBarOptions = ReadProgressBarOptions(config, ccGUI, ExtraPFL, "ProgressBar", DefaultProgressBarOptions);
    return d;
}

// The set of keys is fixed, so overwriting them is enough and no section has to be erased.
void WriteExtraPFLConfig(IConfiguration& config, const TExtraPFLConfigData& d) {
    config.WriteInteger(ccMain, ExtraPFL, "Color", d.Color);
    config.WriteInteger(ccMain, ExtraPFL, "EOFWarning", d.EOFWarning);
    WritePlayerDisplayMode(config, ccGUI, ExtraPFL, d.DisplayMode, "DisplayMode");
    config.WriteString(ccGUI, ExtraPFL, "TimeFormatRemain", d.TimeFormatRemain);
    config.WriteString(ccGUI, ExtraPFL, "TimeFormatElapsed", d.TimeFormatElapsed);
    config.WriteString(ccGUI, ExtraPFL, "TimeFormatRamp", d.TimeFormatRamp);
    WritePlayerOptions(config, ccGUI, ExtraPFL, d.PlayerOptions, EditedExtraPFLOptions);
    WriteProgressBarOptions(config, ccGUI, ExtraPFL, "ProgressBar", d.ProgressBarOptions, EditedProgressBarOptions);
}

} // namespace ondavera
