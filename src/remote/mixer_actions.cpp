/*
 * Holds the state and the work shared by the mute and unmute actions, and registers both classes
 * with the factory. Three numbers name a mixer line; they are copied from another action, read
 * from XML or written to it. When an action executes, SetMute builds a mixer control from the
 * device number and passes it the other two. The base class runs first in assigning, loading and
 * saving.
 */
#include "remote/mixer_actions.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "remote/mixer_control.h"
#include "remote/remote_form_hooks.h"

namespace ondavera {

TBaseMixerAction::TBaseMixerAction(IInstanceData* instance) : TBaseAction(instance) {}

void TBaseMixerAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseAction::DoAssign(source);
    // Asks for the interface and not the class, so an unmute action can take its line from a mute
    // action. Any other source leaves the three numbers as they are.
    if (Ref<IBaseMixerAction> action = Query<IBaseMixerAction>(source)) {
        device_ = action->GetDevice();
        destination_ = action->GetDestination();
        source_ = action->GetSource();
    }
}

void TBaseMixerAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseAction::DoLoadFromXML(node);
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        // Elements may come in any order and unknown names are skipped. A missing element leaves
        // its field unchanged, and of two with the same name the later one counts.
        std::int32_t* field = name == "Device" ? &device_
                              : name == "Destination" ? &destination_
                              : name == "Source" ? &source_
                                                 : nullptr;
        if (!field) {
            continue;
        }
        const std::string text = child->GetText();
        if (!TryStrToInt(text, *field)) {
            throw EConvertError(FormatTr("'%s' is not a valid integer value", text));
        }
    }
}

Ref<IXMLElement> TBaseMixerAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseAction::DoSaveAsXML(document);
    // The element names must stay the same as those that DoLoadFromXML compares.
    AppendTextElement(element, "Device", IntToStr(device_));
    AppendTextElement(element, "Destination", IntToStr(destination_));
    AppendTextElement(element, "Source", IntToStr(source_));
    return element;
}

void TBaseMixerAction::SetMute(bool mute) {
    // The reference is local, so the mixer is held just for this one switch.
    Ref<IMixer> mixer(MakeRef<TMixerControl>(device_));
    if (mute) {
        mixer->Mute(destination_, source_);
    } else {
        mixer->Unmute(destination_, source_);
    }
}

// ---- module

std::string TWindowsMixerModule::GetClassDescription() {
    return Translate("ALSA Mixer Interface");
}

void TWindowsMixerModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    // An instance without a factory gets no action classes, and this is not treated as an error.
    if (factory) {
        factory->RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<TMuteMixerAction>());
        factory->RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<TUnmuteMixerAction>());
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterWindowsMixerModule(TModuleRegistry& registry) {
    registry.Register("WindowsMixer", [](IInstanceData* instance) {
        return Ref<IModule>(MakeRef<TWindowsMixerModule>(instance));
    });
}

} // namespace ondavera
