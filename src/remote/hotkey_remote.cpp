/*
 * Runs commands from key presses, either those the application passes to its short-cut hook or
 * system-wide ones held by a backend. Both remotes share the KeyN/ActionN table and the split into
 * normal and PFL commands. The local remote matches each press against the table, while the
 * system-wide one sorts the table into two TSysHotKey sets at start and looks a command up by the
 * index the set reports. DoStart rebuilds those sets, so a changed table takes effect with the
 * next start.
 */
#include "remote/hotkey_remote.h"

#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/object/ui_executor.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"


namespace ondavera {

namespace {

void CheckRange(int shortCut) {
    if (shortCut < 0 || shortCut > 0xFFFF) {
        throw EOndavera(Format("Range check error: short-cut %d", shortCut));
    }
}

// The local remote whose key handler is the application's short-cut hook.
std::mutex hookMutex;
WeakRef<IRemote> hookOwner;
const void* hookIdentity = nullptr;

std::mutex backendMutex;
TSysHotKey::TBackendFactory backendFactory;

} // namespace

// The low byte is the key and the modifiers lie above it: 0x4041 gives 0x41. Values outside 0 to
// 0xFFFF throw.
int ShortCutKey(int shortCut) {
    CheckRange(shortCut);
    return shortCut & 0xFF;
}

bool IsPFLCommand(const std::string& command) {
    // The space belongs to the prefix and case matters: "PFL 1" matches, "PFL" and "pfl 1" do not.
    return command.compare(0, 4, "PFL ") == 0;
}

std::vector<std::string> MatchHotkeys(const THotkeyList& keys, int key, int modifiers, bool pfl) {
    std::vector<std::string> fired;
    for (const THotkey& binding : keys) {
        // Modifiers must match exactly, so a binding for Ctrl+A stays quiet on Ctrl+Shift+A.
        // Several bindings of one short-cut all fire, in table order.
        if (ShortCutKey(binding.shortCut) != key || (binding.shortCut & kShortCutModifiers) != modifiers) {
            continue;
        }
        if (!pfl && IsPFLCommand(binding.command)) {
            continue;
        }
        fired.push_back(binding.command);
    }
    return fired;
}

void TBaseHotkeyRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    keys_.clear();
    // Reading ends at the first empty key, so the numbers must have no gap: with Key0, Key1 and
    // Key3 two bindings are loaded. A key that is not an integer throws and leaves the bindings
    // read before it in the list.
    for (int n = 0;; ++n) {
        const std::string key = config->ReadString(ccRemote, Section, Format("Key%d", n), "");
        if (key.empty()) {
            break;
        }
        std::int32_t value = 0;
        if (!TryStrToInt(key, value)) {
            throw EConvertError(Format("'%s' is not a valid integer value", key));
        }
        keys_.push_back({config->ReadString(ccRemote, Section, Format("Action%d", n), ""), value});
    }
}

void TBaseHotkeyRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    for (std::size_t n = 0; n < keys_.size(); ++n) {
        config->WriteInteger(ccRemote, Section, Format("Key%d", static_cast<int>(n)), keys_[n].shortCut);
        config->WriteString(ccRemote, Section, Format("Action%d", static_cast<int>(n)), keys_[n].command);
    }
}

bool THotkeyRemote::KeyPressed(int key, int modifiers) {
    // The dialog edits the table on this same thread; the list is read here without the lock.
    const std::vector<std::string> fired = MatchHotkeys(keys_, key, modifiers, GetPFL());
    // The matches are copies, so a command that changes the table does not disturb this loop.
    for (const std::string& command : fired) {
        RemoteCommand(command);
    }
    return !fired.empty();
}

bool THotkeyRemote::Handles(int key, int modifiers) {
    return !MatchHotkeys(keys_, key, modifiers, GetPFL()).empty();
}

void THotkeyRemote::DoStart() {
    // The remote started last owns the hook. The weak reference does not keep it alive.
    std::lock_guard lock(hookMutex);
    hookOwner = WeakRef<IRemote>(static_cast<IRemote*>(this));
    hookIdentity = dynamic_cast<const void*>(this);
}

void THotkeyRemote::DoStop() {
    // Any local remote that stops takes the hook away, as there is only one.
    std::lock_guard lock(hookMutex);
    hookOwner = WeakRef<IRemote>();
    hookIdentity = nullptr;
}

void THotkeyRemote::BeforeDestruction() {
    TBaseHotkeyRemote::BeforeDestruction();
    DoStop();
}

bool CallShortCutHook(int key, int modifiers, bool fire) {
    Ref<IRemote> owner;
    {
        std::lock_guard lock(hookMutex);
        // The strong reference keeps the remote alive during the call, which runs outside the lock
        // because a command may start or stop a local remote, and both take hookMutex.
        owner = hookOwner.Lock();
    }
    auto* remote = dynamic_cast<THotkeyRemote*>(owner.get());
    if (!remote) {
        return false;
    }
    return fire ? remote->KeyPressed(key, modifiers) : remote->Handles(key, modifiers);
}

void TSysHotKey::SetBackendFactory(TBackendFactory factory) {
    // Affects sets that have not yet tried to open a backend; one that has keeps its result.
    std::lock_guard lock(backendMutex);
    backendFactory = std::move(factory);
}

TSysHotKey::TSysHotKey(THandler onHotKey) : handler_(std::move(onHotKey)) {}

TSysHotKey::~TSysHotKey() {
    Clear();
    // The backend's thread ends before the handler's owner goes.
    std::unique_ptr<IBackend> backend;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but destroyed after it is released, so a backend thread that
        // needs mutex_ while ending is not blocked.
        backend = std::move(backend_);
    }
}

void TSysHotKey::Register(TEntry& entry, int id) {
    // Called with mutex_ held. The backend is opened at the first registration and tried once; if
    // that fails, later entries simply stay unregistered.
    if (!backendOpened_) {
        backendOpened_ = true;
        TBackendFactory factory;
        {
            std::lock_guard lock(backendMutex);
            factory = backendFactory;
        }
        if (factory) {
            backend_ = factory(handler_);
        }
    }
    entry.registered = backend_ && backend_->Register(id, entry.modifiers, entry.key);
}

void TSysHotKey::Unregister(TEntry& entry, int id) {
    // A registered entry implies that backend_ exists, so no null check is needed.
    if (entry.registered) {
        backend_->Unregister(id);
        entry.registered = false;
    }
}

void TSysHotKey::Add(int shortCut) {
    const int key = ShortCutKey(shortCut);
    // Translates the short-cut's flags into the backend's own bits: Ctrl+Alt becomes 3, Ctrl+Shift
    // 6. An invalid short-cut has already thrown above, before an entry is added.
    unsigned modifiers = 0;
    if (shortCut & kShortCutShift) {
        modifiers |= 4;
    }
    if (shortCut & kShortCutCtrl) {
        modifiers |= 2;
    }
    if (shortCut & kShortCutAlt) {
        modifiers |= 1;
    }
    std::lock_guard lock(mutex_);
    entries_.push_back({modifiers, static_cast<unsigned>(key)});
    if (active_) {
        Register(entries_.back(), static_cast<int>(entries_.size()) - 1);
    }
}

void TSysHotKey::Clear() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Unregister(entries_[i], static_cast<int>(i));
    }
    entries_.clear();
}

void TSysHotKey::SetActive(bool value) {
    std::lock_guard lock(mutex_);
    // Without this check a repeated call would register every entry twice.
    if (value == active_) {
        return;
    }
    active_ = value;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (value) {
            Register(entries_[i], static_cast<int>(i));
        } else {
            Unregister(entries_[i], static_cast<int>(i));
        }
    }
}

bool TSysHotKey::GetActive() {
    std::lock_guard lock(mutex_);
    return active_;
}

int TSysHotKey::GetCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

bool TSysHotKey::HasBackend() {
    std::lock_guard lock(mutex_);
    // Answers true until an opening was tried, so ask after a key has been registered.
    return !backendOpened_ || backend_ != nullptr;
}

bool TSysHotKey::IsRegistered(int index) {
    std::lock_guard lock(mutex_);
    return index >= 0 && index < static_cast<int>(entries_.size()) && entries_[index].registered;
}

TSystemHotkeyRemote::TSystemHotkeyRemote(IInstanceData* instance)
    : TBaseHotkeyRemote(instance),
      normalKeys_(std::make_unique<TSysHotKey>([this](int index) { Fire(normalActions_, index); })),
      pflKeys_(std::make_unique<TSysHotKey>([this](int index) { Fire(pflActions_, index); })) {}

TSystemHotkeyRemote::~TSystemHotkeyRemote() {
    // Their threads end here, while the action lists are still there.
    normalKeys_.reset();
    pflKeys_.reset();
}

std::unique_ptr<TMessageQueue> TSystemHotkeyRemote::CreateMessageQueue() {
    // Without a window thread there is no window system whose keys it could hold.
    if (!GetUiExecutor()) {
        return TBaseHotkeyRemote::CreateMessageQueue();
    }
    return std::make_unique<TVCLMessageQueue>(Instance(), this);
}

void TSystemHotkeyRemote::Fire(const std::vector<std::string>& actions, int index) {
    std::string command;
    {
        // The index can be out of date while DoStart rebuilds the lists, hence the range check.
        // The command is copied so that it runs without the lock.
        std::lock_guard lock(actionsMutex_);
        if (index < 0 || index >= static_cast<int>(actions.size())) {
            return;
        }
        command = actions[index];
    }
    RemoteCommand(command);
}

void TSystemHotkeyRemote::DoStart() {
    normalKeys_->Clear();
    pflKeys_->Clear();
    {
        std::lock_guard lock(actionsMutex_);
        normalActions_.clear();
        pflActions_.clear();
    }
    for (const THotkey& binding : keys_) {
        // A key and its command go to the same position of the matching set and list, since Fire
        // finds the command by the key's index. With the table "PFL 1", "A", "PFL 2", the last one
        // is index 1 of the PFL pair.
        const bool pfl = IsPFLCommand(binding.command);
        (pfl ? pflKeys_ : normalKeys_)->Add(binding.shortCut);
        std::lock_guard lock(actionsMutex_);
        (pfl ? pflActions_ : normalActions_).push_back(binding.command);
    }
    // The PFL keys wait for SetPFL.
    normalKeys_->SetActive(true);
    // Has to follow SetActive, which opens the backend. An empty normal set opens none and logs
    // nothing; the flag limits the message to one per remote.
    if (!normalKeys_->HasBackend() && !unavailableLogged_) {
        unavailableLogged_ = true;
        LogError(Translate("System-wide hotkeys are not available on this desktop"));
    }
}

void TSystemHotkeyRemote::DoStop() {
    normalKeys_->SetActive(false);
    normalKeys_->Clear();
    pflKeys_->SetActive(false);
    pflKeys_->Clear();
}

void TSystemHotkeyRemote::SetPFL(bool Value) {
    // The PFL keys are held in the system just while PFL is on.
    pflKeys_->SetActive(Value);
}

} // namespace ondavera
