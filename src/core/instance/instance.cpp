/*
 * Builds, hands out and takes down the services that one running program shares. AfterConstruction
 * runs Construct and then AddModule for each module creator; Initialize, a separate call, loads
 * the settings of remotes, logger, databases and devices, relying on what the modules registered.
 * Service getters copy a handle under servicesMutex_, while lock_ covers the on-air state and
 * module loading; where both are held, lock_ is taken first. Finalize ends the services in a fixed
 * order and ReleaseServices empties their fields, after which the getters built on Service return
 * empty handles.
 */
#include "core/instance/instance.h"

#include "core/platform/clock.h"
#include "core/instance/command_list.h"
#include "core/settings/configuration.h"
#include "core/instance/database_list.h"
#include "core/platform/debug_log.h"
#include "core/services/engine_intf.h"
#include "core/text/enum_texts.h"
#include "core/lists/factory.h"
#include "core/log/file_manager.h"
#include "core/text/format.h"
#include "core/settings/ini_configuration.h"
#include "core/instance/instance_hooks.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "core/services/audio_device_config.h"
#include "core/services/audio_device_list.h"
#include "core/services/recycle_bin_intf.h"
#include "core/services/remote_intf.h"
#include "core/services/serial_port_intf.h"
#include "core/platform/translate.h"

#include <algorithm>
#include <array>

namespace ondavera {

namespace {

// The position of a name is the numeric value of its TOndaveraFeature, since both functions below
// cast between index and enum. A reordered or missing entry would tie settings to the wrong
// feature.
constexpr std::array<const char*, 11> FeatureNames = {
    "ExtraPFL",
    "Properties",
    "SaveToTag",
    "SaveToVQM",
    "SaveToDatabase",
    "Mixdown",
    "AttributeEditing",
    "DirectoryContextMenu",
    "RuntimePlaylistOptions",
    "RuntimePlayerOptions",
    "SaveDefaultDesktop",
};

// A list behind its lock for the length of a scope.
class WriteLock {
public:
    explicit WriteLock(const Ref<IMutex>& m) : m_(m) { m_->BeginWrite(); }
    ~WriteLock() { m_->EndWrite(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    Ref<IMutex> m_;
};

class ReadLock {
public:
    explicit ReadLock(const Ref<IMutex>& m) : m_(m) { m_->BeginRead(); }
    ~ReadLock() { m_->EndRead(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    Ref<IMutex> m_;
};

} // namespace

std::string OndaveraFeatureToStr(TOndaveraFeature value) {
    const auto i = static_cast<std::size_t>(value);
    // A value beyond the table gives an empty string instead of reading past its end.
    return i < FeatureNames.size() ? FeatureNames[i] : std::string();
}

// Reads one on/off key per feature. Whether defaultValue contains the feature is passed along as
// that key's own default, so each missing key falls back separately.
TOndaveraFeatures ReadOndaveraFeatures(IConfiguration& config, const std::string& category,
                                       const std::string& section, TOndaveraFeatures defaultValue) {
    TOndaveraFeatures result;
    for (std::size_t i = 0; i < FeatureNames.size(); ++i) {
        const auto feature = static_cast<TOndaveraFeature>(i);
        if (config.ReadOnOff(category, section, FeatureNames[i], defaultValue.Contains(feature))) {
            result.Include(feature);
        }
    }
    return result;
}

TInstanceData::~TInstanceData() {
    if (!finalized_) {
        // Never finalized (a creator that gave up): end what runs before the members go.
        FinalizeAfterFailure();
    }
    regions_.Clear();
    extensions_.Clear();
    // The dispatcher ends its threads as the member goes, after every other member.
}

void TInstanceData::BeforeDestruction() {
    if (!finalized_) {
        // Never finalized (a creator that gave up): end what runs while deliveries still can.
        FinalizeAfterFailure();
    }
    // Stopped only after finalizing, so messages can still be delivered while the services end.
    // The pointer is null when Construct never got as far as creating the dispatcher.
    if (dispatcher_) {
        dispatcher_->Stop();
    }
    TInterfacedObject::BeforeDestruction();
}

// The order matters: settings and locks come first, the dispatcher before the queue and the
// observers, and the logger before the start message. A throw part way leaves later fields empty,
// which is why Finalize tests its fields before use.
void TInstanceData::Construct(Ref<IConfiguration> config) {
    config_ = std::move(config);
    lock_ = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Engine));
    dispatcher_ = std::make_unique<TMessageDispatcher>(-1);
    queue_ =
        std::make_unique<TSyncMessageQueue>(this, static_cast<IInstanceData*>(this), "TOndaveraInstance");
    queue_->SetHandler([this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    observers_ = MakeRef<TObserveAdapter>(this);
    serialPorts_ = CreateSerialPortManager(this);

    IConfiguration& settings = *config_;
    options_ = ReadGlobalOptions(settings, ccMain, "Options", DefaultGlobalOptions);
    fileImportOptions_ = ReadFileImportOptions(settings, ccMain, "FileImport", DefaultFileImportOptions);
    features_ = ReadOndaveraFeatures(settings, ccMain, "EnabledFeatures", DefaultOndaveraFeatures);
    vqmFolder_ = settings.ReadString(ccMain, "Options", "VQMFolder", "");
    onAir_ = false;

    // Set before the start message below, the first translated text of this method.
    SetTranslationLanguage(settings.ReadString(ccGUI, "General", "Locale", ""));

    factory_ = std::make_unique<TFactory>(this);

    extensions_.SetSorted(true);
    extensionsLock_ = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Dispatcher));
    clients_ = Ref<IClientList>(MakeRef<TClientList>());
    modules_ = Ref<IModuleList>(MakeRef<TModuleList>());

    logger_ = Ref<ILogger>(MakeRef<TLogger>(this));
    remoteController_ = CreateRemoteController(this);
    databases_ = Ref<IDatabaseList>(MakeRef<TDatabaseList>(this));
    fileManager_ = Ref<IFileManager>(MakeRef<TFileManager>(this));
    regionsLock_ = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Dispatcher));

    // Reads Item0, Item1 and so on up to the first empty entry: with Item0 and Item2 set but Item1
    // missing, only Item0 is taken.
    for (int n = 0;; ++n) {
        const std::string region = settings.ReadString(ccMain, "Regions", Format("Item%d", n), "");
        if (region.empty()) {
            break;
        }
        regions_.Add(region);
    }
    recycleBin_ = CreateRecycleBin(this);
    audioDevices_ = Ref<IAudioDeviceList>(MakeRef<TAudioDeviceList>(this));
    deviceConfig_ = Ref<IAudioDeviceConfig>(MakeRef<TAudioDeviceConfig>(this));

    logger_->SystemLog(lcInfo, FormatTr("Ondavera Version %s is starting...", GetVersionString(true, true)));
}

// Returns a copy made under the shared lock, so the caller has a handle of its own when
// ReleaseServices empties the field a moment later. Callers must expect an empty handle after
// Finalize.
template <class T> T TInstanceData::Service(const T& field) const {
    std::shared_lock lock(servicesMutex_);
    return field;
}

Ref<IConfiguration> TInstanceData::GetConfig() {
    return Service(config_);
}

// The factory sits in a unique_ptr, which Service could not copy, so the handle is made from the
// raw pointer under the same lock.
Ref<IFactory> TInstanceData::GetFactory() {
    std::shared_lock lock(servicesMutex_);
    return Ref<IFactory>(factory_.get());
}

// The options are read once during construction.
TFileImportOptions TInstanceData::GetFileImportOptions() {
    return fileImportOptions_;
}

std::string TInstanceData::GetVQMFolder() {
    return vqmFolder_;
}

TGlobalOptions TInstanceData::GetOptions() {
    return options_;
}

TOndaveraFeatures TInstanceData::GetFeatures() {
    return features_;
}

// The settings name the file of each repository item, and the factory is asked for the item on
// each call. The result is empty when no file is configured or when Finalize has already taken the
// settings or the factory.
Ref<IPlaylistItem> TInstanceData::GetRepositoryItem(TRepositoryItem iItem) {
    Ref<IConfiguration> config = GetConfig();
    if (!config) {
        return nullptr;
    }
    const std::string fileName = config->ReadString(ccMain, "Repository", RepositoryItemToStr(iItem), "");
    if (fileName.empty()) {
        return nullptr;
    }
    Ref<IFactory> factory = GetFactory();
    if (!factory) {
        return nullptr;
    }
    return factory->CreatePlaylistItemFromFile(fileName, AllFileImportTasks);
}

Ref<IStrings> TInstanceData::GetSupportedFileExtensions() {
    // The list and its lock live as long as the instance.
    return TStringsAdapter::CreateWrapper(extensions_, extensionsLock_);
}

Ref<ISerialPortManager> TInstanceData::GetSerialPortManager() {
    return Service(serialPorts_);
}

Ref<IClientList> TInstanceData::GetClients() {
    return Service(clients_);
}

Ref<IModuleList> TInstanceData::GetModules() {
    return Service(modules_);
}

Ref<IRemoteController> TInstanceData::GetRemoteController() {
    return Service(remoteController_);
}

Ref<IDatabaseList> TInstanceData::GetDatabases() {
    return Service(databases_);
}

Ref<IFileManager> TInstanceData::GetFileManager() {
    return Service(fileManager_);
}

Ref<IStrings> TInstanceData::GetRegions() {
    return TStringsAdapter::CreateWrapper(regions_, regionsLock_);
}

Ref<IPlaylist> TInstanceData::GetRecycleBin() {
    return Service(recycleBin_);
}

TDateTime TInstanceData::GetTimeCorrection() {
    return TDateTime(timeCorrection_.load(std::memory_order_acquire));
}

void TInstanceData::SetTimeCorrection(TDateTime iValue) {
    // Only the atomic: a player sets it as it starts an item, under the playlist's lock,
    // which ranks inside the instance lock.
    timeCorrection_.store(iValue.Value, std::memory_order_release);
}

// The clock's time shifted by the correction: a negative value gives an earlier time, zero the
// clock's own.
TDateTime TInstanceData::FakeNow() {
    return TDateTime(GetClock().Now().Value + timeCorrection_.load(std::memory_order_acquire));
}

// The client list guards itself; the instance lock would make a thread that asks wait for
// a module's Initialize.
Ref<IEngine> TInstanceData::GetEngine() {
    Ref<IClientList> clients = GetClients();
    if (!clients) {
        return nullptr;
    }
    for (const Ref<IInterface>& client : clients->CloneStrong()) {
        if (Ref<IEngine> engine = Query<IEngine>(client)) {
            return engine;
        }
    }
    return nullptr;
}

// Never returns an empty handle: with no client that offers IEngineInfo, the instance itself
// answers, taking its counts from the settings. GetCommandList dereferences the result without a
// check and relies on this.
Ref<IEngineInfo> TInstanceData::GetEngineInfo() {
    Ref<IClientList> clients = GetClients();
    if (clients) {
        for (const Ref<IInterface>& client : clients->CloneStrong()) {
            if (Ref<IEngineInfo> info = Query<IEngineInfo>(client)) {
                return info;
            }
        }
    }
    return Ref<IEngineInfo>(static_cast<IEngineInfo*>(this));
}

// Without settings (after Finalize) the defaults answer. They are the engine's own defaults:
// remotes and the command list read these before the engine runs, and a smaller count would
// drop (and at the next save erase) what is configured for players the engine does create.
int TInstanceData::GetPlaybackControlCount() {
    Ref<IConfiguration> config = GetConfig();
    return config ? config->ReadInteger(ccMain, "General", "PlaylistCount", 1) : 1;
}

int TInstanceData::GetPlayerCount(int iPlaybackControl) {
    Ref<IConfiguration> config = GetConfig();
    return config ? config->ReadInteger(ccMain, Format("Playlist%d", iPlaybackControl), "PlayerCount", 2) : 2;
}

int TInstanceData::GetCartPlayerCount() {
    Ref<IConfiguration> config = GetConfig();
    if (!config || !config->ReadOnOff(ccMain, "Cartwall", "Enabled", false)) {
        return 0;
    }
    // By default 3 * 2 = 6 players. Each factor is held at zero or above, since otherwise -3 and
    // -2 would multiply to 6 as well.
    return std::max(0, config->ReadInteger(ccMain, "Cartwall", "PlayerCountX", 3)) *
           std::max(0, config->ReadInteger(ccMain, "Cartwall", "PlayerCountY", 2));
}

// Collects the modules that offer IGetCommandList in list order, as BuildCommandList expects.
// After Finalize there is no module list, and the commands come from the engine counts alone.
Ref<IStrings> TInstanceData::GetCommandList() {
    std::vector<Ref<IGetCommandList>> contributors;
    if (Ref<IModuleList> modules = GetModules()) {
        for (int i = 0; i < modules->GetCount(); ++i) {
            if (Ref<IGetCommandList> source = Query<IGetCommandList>(modules->GetItem(i))) {
                contributors.push_back(std::move(source));
            }
        }
    }
    return BuildCommandList(*GetEngineInfo(), contributors);
}

Ref<IAudioDeviceList> TInstanceData::GetAudioDevices() {
    return Service(audioDevices_);
}

Ref<IAudioDeviceConfig> TInstanceData::GetDeviceConfig() {
    return Service(deviceConfig_);
}

Ref<ILogger> TInstanceData::GetLogger() {
    return Service(logger_);
}

Ref<IMessageDispatcher> TInstanceData::GetMessageDispatcher() {
    // Fixed from construction to destruction, so no lock: queues ask for it as they go.
    return Ref<IMessageDispatcher>(dispatcher_.get());
}

bool TInstanceData::GetOnAir() {
    ReadLock lock(lock_);
    return onAir_;
}

void TInstanceData::SetOnAir(bool iValue) {
    WriteLock lock(lock_);
    // An unchanged state posts nothing, so observers hear of real changes only.
    if (iValue == onAir_) {
        return;
    }
    onAir_ = iValue;
    // After Finalize nobody observes any more.
    if (Ref<TObserveAdapter> observers = Service(observers_)) {
        // Posted while lock_ is still held, so the messages go out in the order of the changes.
        observers->PostToObservers(MakeMessage("INSTANCE_ONAIRCHANGE", {TVariant(iValue)}, 0));
    }
}

void TInstanceData::AddObserver(TMessageHandle iHandle) {
    if (Ref<TObserveAdapter> observers = Service(observers_)) {
        observers->AddObserver(iHandle);
    }
}

void TInstanceData::RemoveObserver(TMessageHandle iHandle) {
    if (Ref<TObserveAdapter> observers = Service(observers_)) {
        observers->RemoveObserver(iHandle);
    }
}

// Takes an EXECUTE message whose first value is a string and compares it exactly, so "on air" in
// lower case is ignored like any other text.
void TInstanceData::HandleMessage(const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() != "EXECUTE" || message->GetDataCount() < 1 ||
        !message->GetData(0).Is<std::string>()) {
        return;
    }
    const std::string& command = message->GetData(0).As<std::string>();
    if (command == "ON AIR") {
        SetOnAir(true);
    } else if (command == "OFF AIR") {
        SetOnAir(false);
    } else if (command == "ON/OFF AIR") {
        // Under the lock, so two toggles from two threads never read the same state.
        WriteLock lock(lock_);
        // SetOnAir takes lock_ again on this thread, so the lock has to allow nested writes by its
        // holder.
        SetOnAir(!onAir_);
    }
}

void TInstanceData::AddModule(const Ref<IModule>& iModule) {
    WriteLock lock(lock_);
    CheckNotFinalized();
    logger_->SystemLog(lcStatus, FormatTr("Loading module %s...", iModule->GetID()));
    // Listed before Initialize, so a module that throws there is still finalized with the others
    // when AfterConstruction cleans up.
    modules_->Add(iModule);
    iModule->Initialize();
}

// Must run after the modules are added, because the database list creates its connectors through
// the factory by class. On a finalized instance it throws before loading anything.
void TInstanceData::Initialize() {
    WriteLock lock(lock_);
    CheckNotFinalized();
    if (remoteController_) {
        remoteController_->LoadConfig();
    }
    logger_->LoadConfig();
    databases_->LoadConfig();
    // The modules have filled the device list by now.
    if (deviceConfig_) {
        deviceConfig_->LoadConfig();
    }
    if (remoteController_) {
        // Subscribed last, so the remotes have their configuration before the queue's first
        // message reaches them.
        queue_->Subscribe(remoteController_.get());
    }
}

// Guards AddModule and Initialize, which use logger_, modules_ and databases_ without a null
// check.
void TInstanceData::CheckNotFinalized() const {
    if (finalized_) {
        throw EOndavera("The instance has been finalized");
    }
}

// Runs the hooks, stops the message queue, ends databases and remotes, then the modules, and
// releases the services last. The logger stays reachable until then, so a database that fails to
// disconnect can still be logged.
void TInstanceData::Finalize() {
    if (finalized_) {
        return;
    }
    // Set first, so a nested or repeated call returns at once and no module can be added any more.
    // It stays set when a later step throws.
    finalized_ = true;
    RunInstanceFinalizeHooks(this);
    if (queue_ && remoteController_) {
        queue_->Unsubscribe(remoteController_.get());
    }
    // Its handler calls back into this object, so the queue goes before the services do.
    queue_.reset();
    if (databases_) {
        databases_->Finalize();
    }
    if (remoteController_) {
        remoteController_->Finalize();
    }
    if (databases_) {
        databases_->Clear();
    }
    if (remoteController_) {
        remoteController_->Clear();
    }
    if (logger_) {
        logger_->GetLogInterfaces()->Clear();
    }
    if (modules_) {
        // The modules end while the list is still in place, so one module can find another during
        // its Finalize.
        for (int i = 0; i < modules_->GetCount(); ++i) {
            modules_->GetItem(i)->Finalize();
        }
    }
    {
        // Getters on other threads read the list under the lock.
        Ref<IModuleList> modules;
        // AddModule reads modules_ under lock_ and GetModules under servicesMutex_, so the move
        // holds both. The local handle was declared before the locks and is therefore released
        // after them, with neither held.
        if (lock_) {
            WriteLock guard(lock_);
            std::unique_lock services(servicesMutex_);
            modules = std::move(modules_);
        }
        std::unique_lock services(servicesMutex_);
        modules_ = nullptr;
    }
    // Work the modules started while they ended.
    RunInstanceFinalizeHooks(this);
    ReleaseServices();
}

// Moves the fields into locals under both locks, then drops the locals one by one in the order
// written. The settings go after the services that may still read them, and the logger after the
// settings, whose write errors it records.
void TInstanceData::ReleaseServices() {
    Ref<IMutex> lock = lock_;
    if (!lock) {
        return;
    }
    // Released outside the lock: a settings store that writes its files, or a service
    // whose threads end, must not do that while getters on other threads wait.
    Ref<IPlaylist> recycleBin;
    Ref<IAudioDeviceConfig> deviceConfig;
    Ref<IAudioDeviceList> audioDevices;
    Ref<IDatabaseList> databases;
    Ref<IRemoteController> remoteController;
    Ref<IFileManager> fileManager;
    Ref<IConfiguration> config;
    Ref<ISerialPortManager> serialPorts;
    Ref<ILogger> logger;
    Ref<TObserveAdapter> observers;
    std::unique_ptr<TFactory> factory;
    {
        // lock_ before servicesMutex_, the order SetOnAir uses too; the reverse order here could
        // deadlock with it.
        WriteLock guard(lock);
        std::unique_lock services(servicesMutex_);
        recycleBin = std::move(recycleBin_);
        deviceConfig = std::move(deviceConfig_);
        audioDevices = std::move(audioDevices_);
        databases = std::move(databases_);
        remoteController = std::move(remoteController_);
        fileManager = std::move(fileManager_);
        factory = std::move(factory_);
        config = std::move(config_);
        serialPorts = std::move(serialPorts_);
        logger = std::move(logger_);
        observers = std::move(observers_);
        clients_ = nullptr;
    }
    recycleBin = nullptr;
    deviceConfig = nullptr;
    audioDevices = nullptr;
    databases = nullptr;
    remoteController = nullptr;
    fileManager = nullptr;
    factory.reset();
    // The settings files are written back as the store goes: a file that cannot be
    // written is an error of the system log, which outlives the store.
    if (logger) {
        SetSettingsErrorHandler([logger](const std::string& message) { logger->SystemLog(lcError, message); });
    }
    config = nullptr;
    // Taken out again at once, since the handler holds a logger handle and would keep the logger
    // alive past this function.
    SetSettingsErrorHandler(nullptr);
    // Closes the ports that are still open.
    serialPorts = nullptr;
    logger = nullptr;
    observers = nullptr;
}

// Called from the destructor and while AfterConstruction handles an exception, so nothing may
// escape. Finalize has set finalized_ before it can throw, so a second call would return at once;
// the steps that remain are therefore taken here directly.
void TInstanceData::FinalizeAfterFailure() noexcept {
    try {
        Finalize();
    } catch (const std::exception& e) {
        DebugLog(std::string("Finalizing after a failed start: ") + e.what());
        // Whatever Finalize left still goes, in its order.
        try {
            queue_.reset();
            {
                std::unique_lock services(servicesMutex_);
                modules_ = nullptr;
            }
            ReleaseServices();
        } catch (...) {
        }
    } catch (...) {
        DebugLog("Finalizing after a failed start failed");
    }
}

TOndaveraInstance::TOndaveraInstance(std::string configDir)
    : TOndaveraInstance(std::move(configDir), GlobalModuleRegistry()) {}

TOndaveraInstance::TOndaveraInstance(std::string configDir, const TModuleRegistry& modules)
    : configDir_(std::move(configDir)), moduleCreators_(modules.Modules()) {}

void TOndaveraInstance::AfterConstruction() {
    try {
        Construct(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(configDir_)));
        // Each module is initialized before the next is created, so a module can build on those
        // ahead of it.
        for (const auto& [id, create] : moduleCreators_) {
            AddModule(create(this));
        }
    } catch (...) {
        // Ends whatever had started, then the original error goes on to whoever creates the
        // instance.
        FinalizeAfterFailure();
        throw;
    }
}

} // namespace ondavera
