#pragma once

#include "core/object/interface_id.h"
#include "remote/base_remote.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

// A key with its modifiers as stored in the settings: bits 0-7 the virtual key code, then
// Shift, Ctrl and Alt. F5 is 116, Ctrl+F5 16500.
inline constexpr int kShortCutShift = 0x2000;
inline constexpr int kShortCutCtrl = 0x4000;
inline constexpr int kShortCutAlt = 0x8000;
inline constexpr int kShortCutModifiers = kShortCutShift | kShortCutCtrl | kShortCutAlt;

struct THotkey {
    std::string command;
    int shortCut = 0;
    bool operator==(const THotkey&) const = default;
};
using THotkeyList = std::vector<THotkey>;

class IHotkeyRemote : public virtual IInterface {
public:
    // The bindings themselves, in settings order; the dialog edits them in place.
    virtual THotkeyList& GetKeys() = 0;
};
ONDAVERA_INTERFACE(IHotkeyRemote, "{45B87374-4005-4070-8D0B-1B3884314509}")

// The virtual key code of a short-cut; a value outside 0..65535 is a range error.
int ShortCutKey(int shortCut);
// Whether a command belongs to the pre-listen: it begins with "PFL " (case-sensitive).
bool IsPFLCommand(const std::string& command);
// The commands a key press fires, in list order: every binding of that key and exactly those
// modifiers (the kShortCut* bits); "PFL " bindings only during a pre-listen.
std::vector<std::string> MatchHotkeys(const THotkeyList& keys, int key, int modifiers, bool pfl);

// Keeps the bindings ("Key%d"/"Action%d" of the remote's section, read until the first
// missing key).
class TBaseHotkeyRemote : public TBaseRemote, public virtual IHotkeyRemote {
public:
    using TBaseRemote::TBaseRemote;
    THotkeyList& GetKeys() override { return keys_; }

protected:
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;

    THotkeyList keys_;
};

// Keys pressed while a window of the program has the focus, before the focused control.
// The window system calls the hook installed by the local remote started last.
class THotkeyRemote final : public TBaseHotkeyRemote {
public:
    ONDAVERA_REMOTE_CLASS("Hotkeys", "Hotkeys (local)")
    using TBaseHotkeyRemote::TBaseHotkeyRemote;

    // Fires every matching binding; true when one fired (the control does not see the key).
    // On the window thread.
    bool KeyPressed(int key, int modifiers);
    // Whether the press would fire a binding, without firing it.
    bool Handles(int key, int modifiers);

    void BeforeDestruction() override;

protected:
    void DoStart() override;
    void DoStop() override;
};

// The application's one short-cut hook: the local hotkey remote it calls, if any. The window
// system asks it for every key press (window thread).
bool CallShortCutHook(int key, int modifiers, bool fire);

// Keys registered with the window system for the whole desktop: an entry's index is its
// identifier. A key that cannot be registered (another program holds it) stays silent.
class TSysHotKey {
public:
    // One connection to the window system per component, as a window of its own.
    class IBackend {
    public:
        virtual ~IBackend() = default;
        // Modifiers: 1 Alt, 2 Ctrl, 4 Shift. True when the system accepted the key.
        virtual bool Register(int id, unsigned modifiers, unsigned key) = 0;
        virtual void Unregister(int id) = 0;
    };
    using THandler = std::function<void(int index)>;
    // Opens a backend that reports pressed keys to the handler (on a thread of its own); may
    // answer nothing when the desktop has no global keys.
    using TBackendFactory = std::function<std::unique_ptr<IBackend>(THandler)>;
    static void SetBackendFactory(TBackendFactory factory);

    explicit TSysHotKey(THandler onHotKey);
    ~TSysHotKey();
    TSysHotKey(const TSysHotKey&) = delete;
    TSysHotKey& operator=(const TSysHotKey&) = delete;

    void Add(int shortCut);
    void Clear();
    void SetActive(bool value);
    bool GetActive();
    int GetCount();
    bool IsRegistered(int index);
    // False once registering found no backend (no window system with global keys).
    bool HasBackend();

private:
    struct TEntry {
        unsigned modifiers;
        unsigned key;
        bool registered = false;
    };
    void Register(TEntry& entry, int id);
    void Unregister(TEntry& entry, int id);

    std::mutex mutex_;
    THandler handler_;
    std::unique_ptr<IBackend> backend_;
    bool backendOpened_ = false;
    bool active_ = false;
    std::vector<TEntry> entries_;
};

// Keys registered for the whole desktop: normal bindings while started, "PFL " bindings
// while a pre-listen runs as well. Works on copies of the bindings made at start.
class TSystemHotkeyRemote final : public TBaseHotkeyRemote {
public:
    ONDAVERA_REMOTE_CLASS("SystemHotkeys", "Hotkeys (system-wide)")
    explicit TSystemHotkeyRemote(IInstanceData* instance);
    ~TSystemHotkeyRemote() override;

    TSysHotKey& NormalKeys() { return *normalKeys_; }
    TSysHotKey& PFLKeys() { return *pflKeys_; }

protected:
    void DoStart() override;
    void DoStop() override;
    void SetPFL(bool Value) override;
    // Delivered on the window thread, where the keys are registered.
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;

private:
    void Fire(const std::vector<std::string>& actions, int index);

    std::mutex actionsMutex_;
    std::vector<std::string> normalActions_;
    std::vector<std::string> pflActions_;
    std::unique_ptr<TSysHotKey> normalKeys_;
    std::unique_ptr<TSysHotKey> pflKeys_;
    // Said once: without global keys every start would repeat it.
    bool unavailableLogged_ = false;
};

} // namespace ondavera
