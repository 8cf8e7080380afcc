#pragma once

#include "core/instance/instance_data.h"
#include "core/object/shared_types.h"
#include "gui/framework/gui_options.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace ondavera {

class IConfiguration;

// The settings that belong to no playlist, player or cart wall, as the configuration dialog
// edits them: the main window, browsers, notification scripts, file import, repository,
// attributes, file management, runtime features and the general options.
struct TGeneralConfigData {
    static constexpr int PriorityClasses = 6;

    // GUI
    std::string Locale;
    int Monitor = 0;
    int ProgressBarUpdateInterval = 100;
    TMainFormOptions MainFormOptions = DefaultMainFormOptions;
    // Browser
    TBrowserOptions BrowserOptions = DefaultBrowserOptions;
    std::vector<std::string> HotDirs;
    std::string ExtraFileExtensions;
    // Notification scripts
    std::vector<std::string> NotificationScripts;
    // File import
    TFileImportOptions FileImportOptions = DefaultFileImportOptions;
    std::string VQMFolder;
    // File repository, in the order of TRepositoryItem
    std::array<std::string, 3> Repository;
    // Attributes: name and values, in stored order
    std::vector<std::pair<std::string, std::string>> Attributes;
    // File management
    bool FileManagementEnabled = true;
    int MemoryFileLimit = 0;
    TFileManagementOptions FileManagementOptions{1u << fmoCacheNetworkFiles};
    // Runtime features
    TOndaveraFeatures Features = DefaultOndaveraFeatures;
    // Settings
    int FadeOutDuration = 5000;
    int EndMonDuration = 10000;
    int PriorityClass = 3;
    int RecycleBinSize = 100;
    // Options
    TEngineOptions EngineOptions;
    TGlobalOptions GlobalOptions = DefaultGlobalOptions;

    bool operator==(const TGeneralConfigData&) const = default;
};

// The runtime feature's display text, translated.
std::string OndaveraFeatureCaption(TOndaveraFeature feature);
// The process priority's display text ("Realtime" .. "Low"), untranslated.
const char* PriorityClassName(int index);

// Numbers are clamped to the ranges of their controls; lists end at the first empty value.
TGeneralConfigData ReadGeneralConfig(IConfiguration& config);
// Rewrites the quick folders, notification scripts and attributes sections whole; every
// other key is written one by one, so keys the pages do not show stay.
void WriteGeneralConfig(IConfiguration& config, const TGeneralConfigData& data);

} // namespace ondavera
