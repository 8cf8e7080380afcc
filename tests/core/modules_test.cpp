#include "core/instance/module.h"

#include "core/settings/configuration.h"
#include "core/instance/core_module.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/instance/instance.h"
#include "core/instance/instance_routines.h"
#include "core/instance/module_registry.h"
#include "core/services/playlist_storage_class.h"
#include "core/services/script_intf.h"
#include "support/fake_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ondavera {

// Test-only interfaces that modules may implement, looked up by GUID.
class IModuleProbeA : public virtual IInterface {};
ONDAVERA_INTERFACE(IModuleProbeA, "{0D6F4E43-9A1B-4C55-8E1D-2B7A3C9F0A11}")
class IModuleProbeB : public virtual IInterface {};
ONDAVERA_INTERFACE(IModuleProbeB, "{0D6F4E43-9A1B-4C55-8E1D-2B7A3C9F0A12}")

namespace {

using test::TFakeInstance;
using test::TTempDir;

class IClientA : public virtual IInterface {};
class IClientB : public virtual IInterface {};
class TClient final : public TInterfacedObject, public virtual IClientA, public virtual IClientB {};

// An object that its owner frees: no weak references, and it must still be a client.
class TOwnedClient final : public TSemiInterfacedObject, public virtual IClientA {};

TEST(ClientListTest, WeakClientsComeFirstAndRemoveFindsEitherKind) {
    auto list = MakeRef<TClientList>();
    auto weak = MakeRef<TClient>();
    auto strong = MakeRef<TClient>();
    list->AddStrong(Ref<IInterface>(static_cast<IClientA*>(strong.get())));
    list->Add(Ref<IInterface>(static_cast<IClientA*>(weak.get())));
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_TRUE(SameObject(list->GetItem(0), weak));
    EXPECT_TRUE(SameObject(list->GetItem(1), strong));
    EXPECT_THROW(list->GetItem(2), EListError);
    EXPECT_THROW(list->GetItem(-1), EListError);

    Ref<IClientList> clone = list->Clone();
    ASSERT_EQ(clone->GetCount(), 2);
    EXPECT_TRUE(SameObject(clone->GetItem(0), weak));
    TInterfaceList all = list->CloneStrong();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(SameObject(all[0], weak));

    // Removed through another interface than the one it was added with.
    list->Remove(Ref<IInterface>(static_cast<IClientB*>(weak.get())));
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_TRUE(SameObject(list->GetItem(0), strong));
    list->Remove(Ref<IInterface>(static_cast<IClientB*>(strong.get())));
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(clone->GetCount(), 2) << "a clone is a list of its own";
}

TEST(ClientListTest, WeakClientsHoldNoReferenceAndVanishWithTheirObject) {
    auto list = MakeRef<TClientList>();
    TOwnedClient owned;
    auto inserted = MakeRef<TClient>();
    {
        auto client = MakeRef<TClient>();
        WeakRef<TClient> watch(client);
        list->Add(Ref<IInterface>(static_cast<IClientA*>(client.get())));
        list->Add(Ref<IInterface>(static_cast<IClientA*>(&owned)));
        list->Insert(0, Ref<IInterface>(static_cast<IClientA*>(inserted.get())));
        EXPECT_THROW(list->Insert(4, Ref<IInterface>(static_cast<IClientA*>(inserted.get()))), EListError);
        EXPECT_EQ(list->GetCount(), 3);
        client = nullptr;
        EXPECT_FALSE(watch.Lock()) << "the list kept the client alive";
    }
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_TRUE(SameObject(list->GetItem(0), inserted));
    EXPECT_TRUE(SameObject(list->GetItem(1), static_cast<IClientA*>(&owned)));
    list->Remove(Ref<IInterface>(static_cast<IClientA*>(&owned)));
    EXPECT_EQ(list->GetCount(), 1);
}

TEST(ModuleRegistryTest, ModulesComeInCanonicalOrderWhateverTheOrderOfRegistration) {
    ASSERT_EQ(CanonicalModuleOrder().size(), 30u);
    EXPECT_EQ(CanonicalModuleOrder().front(), "Core");
    EXPECT_EQ(CanonicalModuleOrder()[7], "BassAudio");
    EXPECT_EQ(CanonicalModuleOrder().back(), "audimark");

    TModuleRegistry registry;
    for (const char* id : {"audimark", "CoreRemote", "Core", "BassASIO", "BassAudio"}) {
        registry.Register(id, [](IInstanceData*) { return Ref<IModule>(); });
    }
    registry.Register("Core", [](IInstanceData*) { return Ref<IModule>(); });
    std::vector<std::string> ids;
    for (const auto& [id, create] : registry.Modules()) {
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"Core", "CoreRemote", "BassAudio", "BassASIO", "audimark"}));
    EXPECT_THROW(registry.Register("core", [](IInstanceData*) { return Ref<IModule>(); }), EOndavera);
}

TEST(CoreModuleTest, NamesItselfAndDropsTheInstanceInFinalize) {
    TFakeInstance instance;
    auto module = MakeRef<TCoreModule>(&instance);
    EXPECT_EQ(module->GetID(), "Core");
    EXPECT_EQ(module->GetDescription(), "Ondavera Core Module");
    EXPECT_EQ(module->GetVersion(), "built-in");
    EXPECT_FALSE(module->GetAuthor().empty());
    module->Initialize();
    module->Finalize();
}

// A module with the probe interface A; a second one with A and B.
class TProbeModuleA : public TBaseModule, public virtual IModuleProbeA {
public:
    using TBaseModule::TBaseModule;
    std::string GetID() override { return "Core"; }
};
class TProbeModuleAB final : public TProbeModuleA, public virtual IModuleProbeB {
public:
    using TProbeModuleA::TProbeModuleA;
    std::string GetID() override { return "Playout"; }
};

// A playlist storage class with a fixed file filter.
class TStorageClass final : public TInterfacedObject, public virtual IPlaylistStorageClass {
public:
    explicit TStorageClass(std::string filter) : filter_(std::move(filter)) {}
    std::string GetClassID() override { return "Storage"; }
    std::string GetClassDescription() override { return "Storage"; }
    std::string GetClassCategory() override { return {}; }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData*) override { return nullptr; }
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData*, const TVariantArray&) override {
        return nullptr;
    }
    bool SupportsExtension(const std::string&) override { return false; }
    Ref<IStrings> GetFileFilter() override {
        Ref<IStrings> list = TStringsAdapter::Create();
        list->SetText(filter_);
        return list;
    }

private:
    std::string filter_;
};

std::vector<std::string>* ScriptCalls = nullptr;

class TRecordingScript final : public TInstanceObject, public virtual IScript {
public:
    using TInstanceObject::TInstanceObject;
    void LoadFromFile(const std::string& FileName) override { ScriptCalls->push_back("load " + FileName); }
    void Compile() override { ScriptCalls->push_back("compile"); }
    void Execute() override {
        ScriptCalls->push_back("execute");
        throw EOndavera("Runtime error: (1,2) boom");
    }
};

class InstanceRoutinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TModuleRegistry registry;
        registry.Register("Core", [](IInstanceData* i) { return Ref<IModule>(MakeRef<TProbeModuleA>(i)); });
        registry.Register("Playout",
                          [](IInstanceData* i) { return Ref<IModule>(MakeRef<TProbeModuleAB>(i)); });
        instance = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
    }
    void TearDown() override { instance->Finalize(); }

    TTempDir dir;
    Ref<IOndaveraInstance> instance;
};

TEST_F(InstanceRoutinesTest, FindModuleByIDTakesTheFirstModuleWithTheInterface) {
    EXPECT_EQ(FindModuleByID(*instance, InterfaceTraits<IModuleProbeA>::iid)->GetID(), "Core");
    EXPECT_EQ(FindModuleByID(*instance, InterfaceTraits<IModuleProbeB>::iid)->GetID(), "Playout");
    try {
        FindModuleByID(*instance, InterfaceTraits<IFactory>::iid);
        FAIL();
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Module not found");
    }
}

TEST_F(InstanceRoutinesTest, FileDialogFilters) {
    Ref<IFactory> factory = instance->GetFactory();
    EXPECT_EQ(GetImportFilter(*instance), "All supported files||All files|*.*");
    EXPECT_EQ(GetExportFilter(*instance), "");
    factory->RegisterClass(FactoryCategory::IPlaylistImporter,
                           Ref<IFactoryClass>(MakeRef<TStorageClass>("VQP playlist=*.vqp\n")));
    factory->RegisterClass(FactoryCategory::IPlaylistImporter,
                           Ref<IFactoryClass>(MakeRef<TStorageClass>("Desktop=*.vqd\nTemplate=*.vqt\n")));
    factory->RegisterClass(FactoryCategory::IPlaylistExporter,
                           Ref<IFactoryClass>(MakeRef<TStorageClass>("M3U playlist=*.m3u\n")));
    instance->GetSupportedFileExtensions()->Add(".mp3");
    instance->GetSupportedFileExtensions()->Add(".FLAC");

    const struct {
        std::string actual;
        std::string expected;
    } cases[] = {
        {GetImportFilter(*instance), "All supported files|*.vqp;*.vqd;*.vqt|VQP playlist|*.vqp|Desktop|*.vqd|"
                                     "Template|*.vqt|All files|*.*"},
        {GetExportFilter(*instance), "M3U playlist|*.m3u|"},
        {GetAudioFileFilter(*instance), "Audio files (*.FLAC;*.mp3)|*.FLAC;*.mp3|All files|*.*"},
        {GetDesktopOpenFilter(),
         "All supported files|*.vqd;*.vqt|Ondavera desktop or template (*.vqd;*.vqt)|"
         "*.vqd;*.vqt|Ondavera desktop (*.vqd)|*.vqd|Ondavera desktop template (*.vqt)|"
         "*.vqt|All files|*.*"},
        {GetDesktopSaveFilter(), "Ondavera desktop (*.vqd)|*.vqd|Ondavera desktop template (*.vqt)|*.vqt|"
                                 "All files (*.*)|*.*"},
        {GetScriptFilter(), "OndaveraScript files (*.vqs)|*.vqs|All files|*.*"},
        {GetActionListFilter(), "Ondavera Action List (*.vqa)|*.vqa|All files|*.*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST_F(InstanceRoutinesTest, DefaultDirectoriesAndScripts) {
    std::ofstream(dir.Path() / "defaultdirectories.ini") << "[DefaultDirectories]\nRunScript=/srv/scripts\n";
    EXPECT_EQ(ReadDefaultDirectories(*instance->GetConfig(), "RunScript", "/home"), "/srv/scripts");
    EXPECT_EQ(ReadDefaultDirectories(*instance->GetConfig(), "OpenPlaylist", "/home"), "/home");

    // Without a script class the factory's own error reaches the caller.
    try {
        RunScriptFile(*instance, "start.vqs");
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Factory: List index out of bounds.");
    }

    std::vector<std::string> calls;
    ScriptCalls = &calls;
    instance->GetFactory()->RegisterClass(FactoryCategory::IScript,
                                          TInstanceObject::GetFactoryClass<TRecordingScript>());
    EXPECT_THROW(RunScriptFile(*instance, "start.vqs"), EOndavera);
    EXPECT_EQ(calls, (std::vector<std::string>{"load start.vqs", "compile", "execute"}));
    ScriptCalls = nullptr;
}

} // namespace
} // namespace ondavera
