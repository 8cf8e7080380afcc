#pragma once

#include "core/object/interface.h"
#include "core/text/utils.h"

#include <string>

namespace ondavera {

class IConfiguration;
class IInstanceData;
class IModule;

// File dialog filters: label and mask pairs joined by "|". The labels are translated.
// Every playlist importer class, in registration order: "All supported files" with all
// their masks first, then each file type, then "All files".
std::string GetImportFilter(IInstanceData& Instance);
// Every file type of every playlist exporter class, each pair followed by "|".
std::string GetExportFilter(IInstanceData& Instance);
std::string GetDesktopOpenFilter();
std::string GetDesktopSaveFilter();
std::string GetScriptFilter();
std::string GetActionListFilter();
// The instance's supported file extensions as masks, then "All files".
std::string GetAudioFileFilter(IInstanceData& Instance);

// The folder a file dialog starts in: key `Key` of category "defaultdirectories", section
// "DefaultDirectories", `Default` when there is none.
std::string ReadDefaultDirectories(IConfiguration& Config, const std::string& Key,
                                   const std::string& Default);

// Loads, compiles and runs the script file with the first registered script class; the
// script's failures pass to the caller.
void RunScriptFile(IInstanceData& Instance, const std::string& FileName);

// The first loaded module that implements the interface `IID`; EOndavera "Module not
// found" when none does.
Ref<IModule> FindModuleByID(IInstanceData& Instance, const TGUID& IID);

} // namespace ondavera
