#include "playlist/actions/standard_action_lists.h"

#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/settings/ini_configuration.h"

#include <filesystem>

namespace ondavera {

namespace {

std::string ConfigFolder(IInstanceData& instance) {
    if (auto* program = dynamic_cast<IOndaveraInstance*>(&instance)) {
        return program->GetConfigDir();
    }
    // Instances without a folder of their own keep their settings in one.
    Ref<IConfiguration> config = instance.GetConfig();
    if (auto* ini = dynamic_cast<TIniFileConfiguration*>(config.get())) {
        return ini->GetFolder();
    }
    throw EOndavera("No configuration folder");
}

} // namespace

std::string StandardActionListFileName(IInstanceData& Instance, TStandardActionList Kind) {
    return (std::filesystem::path(ConfigFolder(Instance)) / (StandardActionListToStr(Kind) + "Actions.vqa"))
        .string();
}

void LoadStandardActionList(IInstanceData& Instance, TStandardActionList Kind, Ref<IActionList>& List) {
    Ref<IActionList> list(MakeRef<TActionList>(&Instance));
    const std::string fileName = StandardActionListFileName(Instance, Kind);
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec)) {
        list->LoadFromFile(fileName);
    }
    // Handed out only once loaded: a failure leaves the caller's list as it was.
    List = list;
}

void SaveStandardActionList(IInstanceData& Instance, TStandardActionList Kind, const Ref<IActionList>& List) {
    List->SaveToFile(StandardActionListFileName(Instance, Kind));
}

} // namespace ondavera
