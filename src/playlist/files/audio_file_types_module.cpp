/*
 * Offers the MP3 handler to the factory as a file type handler once the module is initialized.
 * RegisterAudioFileTypesModule only stores a creator, so nothing reaches the factory before then.
 */
#include "playlist/files/audio_file_types_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "playlist/files/mp3_file_type_handler.h"

namespace ondavera {

std::string TAudioFileTypesModule::GetClassDescription() {
    return Translate("Standard audio file type handlers");
}

void TAudioFileTypesModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    // With no instance or factory the handler is simply not registered, and initialization still
    // succeeds.
    if (factory) {
        factory->RegisterClass(FactoryCategory::IFileTypeHandler,
                               TMP3FileTypeHandler::GetFactoryClass<TMP3FileTypeHandler>());
    }
}

void RegisterAudioFileTypesModule(TModuleRegistry& registry) {
    registry.Register("AudioFileTypes", [](IInstanceData* instance) {
        return Ref<IModule>(MakeRef<TAudioFileTypesModule>(instance));
    });
}

} // namespace ondavera
