/*
 * Loads the general settings from an IConfiguration into a TGeneralConfigData and stores such a
 * struct back. Single values go key by key under the categories ccGUI and ccMain, with numbers
 * limited on the way in. Lists of unknown length take a whole section each: they are read line by
 * line or as numbered items, and on the way out the section is replaced only if its contents
 * differ. Reading and writing name each key separately, so a category, section or key changed in
 * one function must be changed in the other.
 */
#include "dialogs/config/pages/general_settings.h"

#include "core/instance/instance.h"
#include "core/lists/strings.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/utils.h"

#include <algorithm>
#include <iterator>

namespace ondavera {

namespace {

const char* const Options = "Options";
const char* const FileManagement = "FileManagement";
const char* const MainWindow = "MainWindow";

const char* const FeatureCaptions[] = {
    "Extra PFL Player",
    "Item Properties dialog",
    "Save to Tag button in Item Properties and PFL dialog",
    "Save to VQM in Item Properties and PFL dialog",
    "Save to Database in Item Properties and PFL dialog",
    "Mixdown",
    "Attributes tab in Item Properties dialog",
    "Popup menus in folder browsers",
    "Option menus in playlist context menu",
    "Option menus in player context menu",
    "Save default desktop from main menu",
};
constexpr int FeatureCount = static_cast<int>(std::size(FeatureCaptions));

// The position is the number stored under PriorityClass, so the default 3 is "Normal".
// PriorityClassName checks its index against TGeneralConfigData::PriorityClasses and not against
// this array, so the array needs that many entries.
const char* const PriorityClassNames[] = {"Realtime", "High", "AboveNormal", "Normal", "BelowNormal", "Low"};

std::string ItemKey(std::size_t i) { return Format("Item%d", static_cast<int>(i)); }

// Collects Item0, Item1 and so on until a key is missing or empty, which look the same because the
// default is "". The numbering must therefore have no gap: with Item0 and Item2 alone, the result
// holds one entry.
std::vector<std::string> ReadItems(IConfiguration& config, const std::string& category, const std::string& section) {
    std::vector<std::string> items;
    for (std::size_t i = 0;; ++i) {
        std::string item = config.ReadString(category, section, ItemKey(i), "");
        if (item.empty()) {
            return items;
        }
        items.push_back(std::move(item));
    }
}

// Strips a single enclosing pair of quotes. A lone quote character is shorter than two and stays
// as it is, where substr would otherwise get a wrapped length.
std::string Unquoted(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

using TLines = std::vector<std::pair<std::string, std::string>>;

// Returns the section's lines in stored order, without those that have no name. A null list from
// the configuration gives an empty result.
TLines SectionLines(IConfiguration& config, const std::string& category, const std::string& section) {
    TLines result;
    Ref<IStrings> lines = config.ReadSectionValues(category, section);
    for (int i = 0; lines && i < lines->GetCount(); ++i) {
        const std::string name = lines->GetName(i);
        if (!name.empty()) {
            result.emplace_back(name, Unquoted(lines->GetValueFromIndex(i)));
        }
    }
    return result;
}

// Erasing moves a section to the end of its file: an unchanged one stays where it is, so a
// second Save writes the same bytes.
void RewriteSection(IConfiguration& config, const std::string& category, const std::string& section,
                    const TLines& lines) {
    // The comparison covers order as well as content, so two swapped entries count as a change.
    // Lines without a name are not compared.
    if (SectionLines(config, category, section) == lines) {
        return;
    }
    // Writing alone would leave old keys behind: after cutting a list from three items to two,
    // Item2 would still be there and the next read would bring it back.
    config.EraseSection(category, section);
    for (const auto& [name, value] : lines) {
        config.WriteString(category, section, name, value);
    }
}

void WriteItems(IConfiguration& config, const std::string& category, const std::string& section,
                const std::vector<std::string>& items) {
    // Items are numbered afresh from 0, so removing one from the middle leaves no gap for
    // ReadItems to stop at.
    TLines lines;
    for (std::size_t i = 0; i < items.size(); ++i) {
        lines.emplace_back(ItemKey(i), items[i]);
    }
    RewriteSection(config, category, section, lines);
}

int Clamped(IConfiguration& config, const char* category, const char* section, const char* key, int def, int min,
            int max) {
    // A stored PriorityClass of 9 comes back as 5, the last valid index. std::clamp requires min
    // not to exceed max.
    return std::clamp(config.ReadInteger(category, section, key, def), min, max);
}

} // namespace

std::string OndaveraFeatureCaption(TOndaveraFeature feature) {
    const int i = static_cast<int>(feature);
    // The enum value is checked as a number before it indexes the table, so a value outside the
    // table gives a placeholder text.
    return i >= 0 && i < FeatureCount ? Translate(FeatureCaptions[i]) : std::string("???");
}

const char* PriorityClassName(int index) {
    // An index out of range gives an empty string, not null, so the result can be used as text
    // without a check.
    return index >= 0 && index < TGeneralConfigData::PriorityClasses ? PriorityClassNames[index] : "";
}

TGeneralConfigData ReadGeneralConfig(IConfiguration& config) {
    TGeneralConfigData d;
    d.Locale = config.ReadString(ccGUI, "General", "Locale", "");
    // Only the lower bound is applied, because the number of screens is not consulted here;
    // MonitorBox limits the index to the entries it has.
    d.Monitor = std::max(0, config.ReadInteger(ccGUI, MainWindow, "Monitor", 0));
    d.ProgressBarUpdateInterval = Clamped(config, ccGUI, "ProgressBar", "UpdateInterval", 100, 1, 32000);
    d.MainFormOptions = ReadMainFormOptions(config, ccGUI, MainWindow, DefaultMainFormOptions);

    d.BrowserOptions = ReadBrowserOptions(config, ccGUI, "Browser", DefaultBrowserOptions);
    d.HotDirs = ReadItems(config, ccGUI, "HotDirs");
    d.ExtraFileExtensions = config.ReadString(ccMain, Options, "ExtraFileExtensions", "");
    d.NotificationScripts = ReadItems(config, ccMain, "NotificationScripts");

    d.FileImportOptions = ReadFileImportOptions(config, ccMain, "FileImport", DefaultFileImportOptions);
    d.VQMFolder = config.ReadString(ccMain, Options, "VQMFolder", "");
    // The enum values double as array indexes, so riHookOpener to riHookCloser must stay within 0
    // to 2.
    for (int i = riHookOpener; i <= riHookCloser; ++i) {
        d.Repository[static_cast<std::size_t>(i)] =
            config.ReadString(ccMain, "Repository", RepositoryItemToStr(static_cast<TRepositoryItem>(i)), "");
    }
    d.Attributes = SectionLines(config, ccGUI, "Attributes");

    d.FileManagementEnabled = config.ReadOnOff(ccMain, FileManagement, "Enabled", true);
    // The file manager reads the limit as a 64-bit number; the page shows what fits its range.
    const std::int64_t limit = SafeStrToInt64(config.ReadString(ccMain, FileManagement, "MemoryFileLimit", "0"));
    // The clamp runs on 64 bits before the cast. A stored 4294967301 becomes 32767; cast first, it
    // would wrap to 5.
    d.MemoryFileLimit = static_cast<int>(std::clamp<std::int64_t>(limit, 0, 32767));
    // The struct's own initial value, with fmoCacheNetworkFiles set, is passed as the default.
    d.FileManagementOptions = ReadFileManagementOptions(config, ccMain, FileManagement, d.FileManagementOptions);
    d.Features = ReadOndaveraFeatures(config, ccMain, "EnabledFeatures", DefaultOndaveraFeatures);

    d.FadeOutDuration = Clamped(config, ccMain, Options, "FadeOutDuration", 5000, 0, 32000);
    d.EndMonDuration = Clamped(config, ccMain, Options, "EndMonDuration", 10000, 0, 32000);
    d.PriorityClass = Clamped(config, ccMain, Options, "PriorityClass", 3, 0, TGeneralConfigData::PriorityClasses - 1);
    d.RecycleBinSize = Clamped(config, ccMain, Options, "RecycleBinSize", 100, 0, 32767);
    d.EngineOptions = ReadEngineOptions(config, ccMain, "Engine", TEngineOptions{});
    d.GlobalOptions = ReadGlobalOptions(config, ccMain, Options, DefaultGlobalOptions);
    return d;
}

// Stores the values as they come, without a range check; limits are applied only in
// ReadGeneralConfig, so the caller has to supply values in range.
void WriteGeneralConfig(IConfiguration& config, const TGeneralConfigData& d) {
    config.WriteString(ccGUI, "General", "Locale", d.Locale);

    WriteItems(config, ccGUI, "HotDirs", d.HotDirs);
    config.WriteInteger(ccGUI, MainWindow, "Monitor", d.Monitor);

    config.WriteInteger(ccMain, Options, "FadeOutDuration", d.FadeOutDuration);
    config.WriteInteger(ccMain, Options, "EndMonDuration", d.EndMonDuration);
    config.WriteString(ccMain, Options, "ExtraFileExtensions", d.ExtraFileExtensions);
    config.WriteString(ccMain, Options, "VQMFolder", d.VQMFolder);
    config.WriteInteger(ccMain, Options, "PriorityClass", d.PriorityClass);
    config.WriteInteger(ccMain, Options, "RecycleBinSize", d.RecycleBinSize);

    config.WriteOnOff(ccMain, FileManagement, "Enabled", d.FileManagementEnabled);
    config.WriteInteger(ccMain, FileManagement, "MemoryFileLimit", d.MemoryFileLimit);
    WriteFileManagementOptions(config, ccMain, FileManagement, d.FileManagementOptions);
    WriteEngineOptions(config, ccMain, "Engine", d.EngineOptions);
    WriteGlobalOptions(config, ccMain, Options, d.GlobalOptions);
    WriteFileImportOptions(config, ccMain, "FileImport", d.FileImportOptions);
    WriteMainFormOptions(config, ccGUI, MainWindow, d.MainFormOptions);
    config.WriteInteger(ccGUI, "ProgressBar", "UpdateInterval", d.ProgressBarUpdateInterval);

    WriteBrowserOptions(config, ccGUI, "Browser", d.BrowserOptions);
    WriteItems(config, ccMain, "NotificationScripts", d.NotificationScripts);
    // Writes an explicit on or off for each feature in the caption table, so a feature switched
    // off leaves an entry too.
    for (int i = 0; i < FeatureCount; ++i) {
        const auto feature = static_cast<TOndaveraFeature>(i);
        config.WriteOnOff(ccMain, "EnabledFeatures", OndaveraFeatureToStr(feature), d.Features.Contains(feature));
    }
    // Entries without a name are dropped because SectionLines skips such lines when reading. If
    // one were kept, the comparison in RewriteSection could never match and each Save would move
    // the section.
    TLines attributes;
    std::copy_if(d.Attributes.begin(), d.Attributes.end(), std::back_inserter(attributes),
                 [](const auto& line) { return !line.first.empty(); });
    RewriteSection(config, ccGUI, "Attributes", attributes);
    for (int i = riHookOpener; i <= riHookCloser; ++i) {
        config.WriteString(ccMain, "Repository", RepositoryItemToStr(static_cast<TRepositoryItem>(i)),
                           d.Repository[static_cast<std::size_t>(i)]);
    }
}

} // namespace ondavera
