/*
 * Builds the filter strings of the file dialogs and offers helpers that read a default folder, run
 * a script and look up a module. A filter is a flat run of label and mask pairs, so its parts must
 * stay even in number and in order. Importer and exporter filters are gathered from the factory's
 * storage classes at each call, the audio filter from the instance's extension list, and the
 * others are fixed apart from their translated labels.
 */
#include "core/instance/instance_routines.h"

#include "core/settings/configuration.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/instance/instance_data.h"
#include "core/object/interface_id.h"
#include "core/instance/module.h"
#include "core/services/playlist_storage_class.h"
#include "core/services/script_intf.h"
#include "core/lists/strings.h"
#include "core/platform/translate.h"

#include <vector>

namespace ondavera {

namespace {

struct TFilterLine {
    std::string description;
    std::string mask;
};

// The file types of every storage class of the category, in registration order.
std::vector<TFilterLine> StorageFilterLines(IInstanceData& instance, const TGUID& category) {
    std::vector<TFilterLine> lines;
    Ref<IFactory> factory = instance.GetFactory();
    if (!factory) {
        // After Finalize the instance answers no factory; the callers then build their filter from
        // no file types instead of failing.
        return lines;
    }
    for (const Ref<IFactoryClass>& cls : factory->GetClasses(category)) {
        Ref<IPlaylistStorageClass> storage = Query<IPlaylistStorageClass>(cls);
        // A class of the category that does not offer the storage interface has no file types to
        // give and is skipped.
        if (!storage) {
            continue;
        }
        Ref<IStrings> filter = storage->GetFileFilter();
        if (!filter) {
            continue;
        }
        for (int i = 0; i < filter->GetCount(); ++i) {
            // Each filter entry carries the description as its name and the mask as its value.
            lines.push_back({filter->GetName(i), filter->GetValueFromIndex(i)});
        }
    }
    return lines;
}

// The separator goes only between parts: "a" and "b" with "|" give "a|b", one part stays as it is,
// and no parts give an empty string.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += parts[i];
    }
    return result;
}

} // namespace

std::string GetImportFilter(IInstanceData& Instance) {
    const std::vector<TFilterLine> lines = StorageFilterLines(Instance, FactoryCategory::IPlaylistImporter);
    std::vector<std::string> masks;
    for (const TFilterLine& line : lines) {
        masks.push_back(line.mask);
    }
    // Types A (*.a) and B (*.b) give "All supported files|*.a;*.b|A|*.a|B|*.b|All files|*.*" when
    // untranslated. A mask shared by two classes appears twice.
    std::vector<std::string> parts = {Translate("All supported files"), Join(masks, ";")};
    for (const TFilterLine& line : lines) {
        parts.push_back(line.description);
        parts.push_back(line.mask);
    }
    parts.push_back(Translate("All files"));
    parts.push_back("*.*");
    return Join(parts, "|");
}

std::string GetExportFilter(IInstanceData& Instance) {
    std::string result;
    for (const TFilterLine& line : StorageFilterLines(Instance, FactoryCategory::IPlaylistExporter)) {
        // The closing "|" lets another pair be appended directly; with no exporter the result is
        // empty.
        result += line.description + "|" + line.mask + "|";
    }
    return result;
}

std::string GetDesktopOpenFilter() {
    return Join({Translate("All supported files"), "*.vqd;*.vqt",
                 Translate("Ondavera desktop or template") + " (*.vqd;*.vqt)", "*.vqd;*.vqt",
                 Translate("Ondavera desktop") + " (*.vqd)", "*.vqd",
                 Translate("Ondavera desktop template") + " (*.vqt)", "*.vqt", Translate("All files"), "*.*"},
                "|");
}

std::string GetDesktopSaveFilter() {
    return Join({Translate("Ondavera desktop") + " (*.vqd)", "*.vqd",
                 Translate("Ondavera desktop template") + " (*.vqt)", "*.vqt",
                 Translate("All files") + " (*.*)", "*.*"},
                "|");
}

std::string GetScriptFilter() {
    return Join({Translate("OndaveraScript files") + " (*.vqs)", "*.vqs", Translate("All files"), "*.*"},
                "|");
}

std::string GetActionListFilter() {
    return Join({Translate("Ondavera Action List") + " (*.vqa)", "*.vqa", Translate("All files"), "*.*"},
                "|");
}

std::string GetAudioFileFilter(IInstanceData& Instance) {
    std::vector<std::string> masks;
    if (Ref<IStrings> extensions = Instance.GetSupportedFileExtensions()) {
        // The list is shared with the instance, so count and items are read within one read
        // section.
        extensions->BeginRead();
        for (int i = 0; i < extensions->GetCount(); ++i) {
            // Only the asterisk is added, so an entry must bring its own dot: ".wav" becomes
            // "*.wav".
            masks.push_back("*" + extensions->GetItem(i));
        }
        extensions->EndRead();
    }
    const std::string joined = Join(masks, ";");
    return Join({Translate("Audio files") + " (" + joined + ")", joined, Translate("All files"), "*.*"}, "|");
}

std::string ReadDefaultDirectories(IConfiguration& Config, const std::string& Key,
                                   const std::string& Default) {
    return Config.ReadString(ccDefaultDirectories, "DefaultDirectories", Key, Default);
}

void RunScriptFile(IInstanceData& Instance, const std::string& FileName) {
    Ref<IInterface> object = Instance.GetFactory()->CreateObject(FactoryCategory::IScript, 0);
    Ref<IScript> script = Query<IScript>(object);
    if (!script) {
        throw EOndavera("Interface not supported");
    }
    // The order matters: an exception from loading or compiling leaves the function before
    // anything is executed.
    script->LoadFromFile(FileName);
    script->Compile();
    script->Execute();
}

Ref<IModule> FindModuleByID(IInstanceData& Instance, const TGUID& IID) {
    if (Ref<IModuleList> modules = Instance.GetModules()) {
        for (int i = 0; i < modules->GetCount(); ++i) {
            Ref<IModule> module = modules->GetItem(i);
            if (SupportsInterface(module.get(), IID)) {
                return module;
            }
        }
    }
    // Also reached when the instance has no module list, so a caller never receives an empty
    // reference.
    throw EOndavera("Module not found");
}

} // namespace ondavera
