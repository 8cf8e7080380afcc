/*
 * Runs the connection life cycle that concrete databases share and wraps their Do... methods in
 * locking and a connection check. The state moves between disconnected, connecting and connected:
 * Connect does the work at once, while ConnectAsync only marks the wish and leaves it to a
 * background thread. That thread also watches an established connection and goes back to
 * connecting when it is lost. Derived classes supply DoConnect, DoDisconnect and the content
 * methods, which run with the object's lock held.
 */
#include "database/base_database.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "database/instance_work.h"

#include <algorithm>
#include <thread>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

// May be called only inside a catch block: it rethrows the current exception to learn its type,
// and a bare throw without one ends the program.
std::string CurrentMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

// Databases are reached while playlists load their items and create items under their own
// lock, so they share the playlists' rank.
TBaseDatabase::TBaseDatabase(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Playlist) {}

TBaseDatabase::~TBaseDatabase() = default;

void TBaseDatabase::AfterConstruction() {
    // The thread is made here and not in the constructor because its name comes from GetUniqueID,
    // which is virtual and reaches the derived class only once the object is complete.
    TUpdateObject::AfterConstruction();
    // The body holds the database only during a pass: the last reference may then drop on
    // the connect thread itself, which is why the thread owns nothing of the database.
    // A pass is counted as work of the instance until the database is let go again: if the
    // pass held the last reference, the database ends here, and its instance waits for that.
    WeakRef<IDatabase> self(this);
    IInstanceData* instance = Instance();
    connectThread_ = std::make_unique<TSimpleThread>(
        true,
        [self, instance](TSimpleThread::TWorker& worker) {
            struct TCounted {
                IInstanceData* instance;
                explicit TCounted(IInstanceData* i) : instance(i) { EnterInstanceWork(i); }
                ~TCounted() { LeaveInstanceWork(instance); }
            };
            while (!worker.Terminated()) {
                {
                    // The order of these two declarations matters: locals die in reverse, so the
                    // database reference drops first and the work count after it. Swapped, the
                    // instance could stop waiting while the database was still being destroyed.
                    TCounted counted(instance);
                    Ref<IDatabase> database = self.Lock();
                    if (!database) {
                        // An expired weak reference means the database is gone, and with it the
                        // reason for the thread.
                        return;
                    }
                    if (auto* base = dynamic_cast<TBaseDatabase*>(database.get())) {
                        base->ConnectThreadPass();
                    }
                }
                // Stands outside the inner block, so neither the reference nor the work count is
                // held while waiting.
                worker.Wait(ReconnectIntervalMs);
            }
        },
        Format("ConnectThread %s", GetUniqueID()));
    connectThread_->Start();
}

void TBaseDatabase::BeforeDestruction() {
    TUpdateObject::BeforeDestruction();
    if (connectThread_) {
        // Joins from any other thread; on the connect thread itself it detaches and the loop
        // ends at its next check without touching this object.
        connectThread_->Stop();
    }
}

void TBaseDatabase::NotifyChanges() {
    if (ChangeFlags() != 0) {
        Notify("DATABASE_CHANGE");
    }
}

// Falls back to the debug log, so that a message is kept even without an instance or logger.
void TBaseDatabase::Log(TLogCategory category, const std::string& text) {
    IInstanceData* instance = Instance();
    Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(category, text);
    } else {
        DebugLog(text);
    }
}

// Callers hold an update, which makes the new state, the counter and the change flags appear
// together. connects_ numbers the connections, so that ConnectThreadPass can tell a new one from
// the one it asked about.
void TBaseDatabase::SetState(TDatabaseState state) {
    state_ = state;
    if (state == dsConnected) {
        ++connects_;
    }
    ConnectionStateChanged(state);
    AddChangeFlags(AllChanges);
}

// Does one round of checking and connecting. The two steps follow each other, so a connection
// found lost is already retried in the same pass.
void TBaseDatabase::ConnectThreadPass() {
    try {
        if (state_ == dsConnected) {
            // The server is asked without this object's lock, which a call waiting for the
            // same silent server may hold.
            const std::uint64_t asked = connects_;
            // Empty means the connection is alive, which is why an exception without text is given
            // a message below; otherwise it would pass for a good answer.
            std::string lost;
            try {
                if (!CheckConnection()) {
                    lost = "connection lost";
                }
            } catch (...) {
                lost = CurrentMessage();
                if (lost.empty()) {
                    lost = "connection lost";
                }
            }
            if (!lost.empty()) {
                UpdateScope update(*this);
                // A disconnect or a new connection in between makes the answer stale.
                if (state_ == dsConnected && connects_ == asked) {
                    SetState(dsConnecting);
                    Notify("DATABASE_DISCONNECTED");
                    Log(lcError, FormatTr("Lost connection to %s: %s", GetCaption(), lost));
                }
                update.End();
            }
        }
        // The first look avoids taking the lock when there is nothing to do. The second, under the
        // lock, is the one that counts, as a Disconnect may have come in between.
        if (state_ == dsConnecting) {
            UpdateScope update(*this);
            if (state_ == dsConnecting) {
                try {
                    DoConnect();
                    SetState(dsConnected);
                    Notify("DATABASE_CONNECTED");
                    Log(lcInfo, FormatTr("Connected to %s", GetCaption()));
                } catch (...) {
                    // The state stays at connecting, so the next pass tries again. Connect behaves
                    // differently: its failure ends in the disconnected state.
                    Log(lcError, FormatTr("Error connecting to %s: %s", GetCaption(), CurrentMessage()));
                }
            }
            update.End();
        }
    } catch (...) {
        Log(lcError, FormatTr("Error connecting to %s: %s", ObjectClassID(), CurrentMessage()));
    }
}

// Runs the passes on the caller's own thread instead of waiting for the connect thread. At least
// one pass is made even with a bound of zero, and the bound does not cut short a pass that is
// under way.
bool TBaseDatabase::AwaitConnection(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        ConnectThreadPass();
        const TDatabaseState state = state_;
        const auto now = std::chrono::steady_clock::now();
        if (state == dsConnected) {
            return true;
        }
        // A pass does nothing for a disconnected database, so waiting longer could not help.
        if (state == dsDisconnected || now >= end) {
            return false;
        }
        // The pause is cut to the time left. With a bound of 600 ms and passes that fail at once,
        // they run at about 0, 250, 500 and 600 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(250), end - now));
    }
}

void TBaseDatabase::LoadConfig(const std::string& iSection) {
    UpdateScope update(*this);
    DoLoadConfig(iSection);
    update.End();
}

void TBaseDatabase::SaveConfig(const std::string& iSection) {
    ReadScope scope(*this);
    DoSaveConfig(iSection);
}

void TBaseDatabase::DoLoadConfig(const std::string& section) {
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    customCaption_ = config ? config->ReadString(ccDatabase, section, "CustomCaption", "") : std::string();
}

void TBaseDatabase::DoSaveConfig(const std::string& section) {
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    // Clears leftovers of earlier settings, so an override has to call this method before it
    // writes its own values. An empty caption is not written and reads back as empty through the
    // default.
    config->EraseSection(ccDatabase, section);
    config->WriteString(ccDatabase, section, "Type", GetID());
    if (!customCaption_.empty()) {
        config->WriteString(ccDatabase, section, "CustomCaption", customCaption_);
    }
}

void TBaseDatabase::Connect() {
    RunConnect([this] { DoConnect(); });
}

// Keeps the lock for the whole attempt, so other locked calls wait until it has succeeded or
// failed.
void TBaseDatabase::RunConnect(const std::function<void()>& connect) {
    UpdateScope update(*this);
    try {
        connect();
    } catch (...) {
        // The text is stored for GetErrorMessage before the exception goes on to the caller. The
        // update is closed first, so that the new state is published despite the failure.
        errorMessage_ = CurrentMessage();
        SetState(dsDisconnected);
        update.End();
        throw;
    }
    SetState(dsConnected);
    Notify("DATABASE_CONNECTED");
    update.End();
}

// Only moves the state; the connect thread acts on it in its next pass, which may be up to
// ReconnectIntervalMs away. While connecting or connected the call changes nothing.
void TBaseDatabase::ConnectAsync() {
    UpdateScope update(*this);
    if (state_ == dsDisconnected) {
        Log(lcInfo, FormatTr("Connecting to %s", GetCaption()));
        SetState(dsConnecting);
    }
    update.End();
}

void TBaseDatabase::Disconnect() {
    UpdateScope update(*this);
    // Connecting is included so that a pending attempt can be called off. DoDisconnect must
    // therefore cope with having no connection to end.
    if (state_ == dsConnecting || state_ == dsConnected) {
        DoDisconnect();
        SetState(dsDisconnected);
        Notify("DATABASE_DISCONNECTED");
    }
    update.End();
}

TDatabaseState TBaseDatabase::GetState() {
    // Read without the lock, so the answer comes at once even while a slow connect holds it.
    return state_;
}

std::string TBaseDatabase::GetErrorMessage() {
    return GetLocked(errorMessage_);
}

std::string TBaseDatabase::GetID() {
    return ObjectClassID();
}

// Tries the user's own caption, then the class description from the factory, and ends with the
// bare class ID, so there is a fallback when neither is available.
std::string TBaseDatabase::GetCaption() {
    std::string caption = GetCustomCaption();
    if (!caption.empty()) {
        return caption;
    }
    // The class description, as the factory knows it.
    const std::string id = GetID();
    if (IInstanceData* instance = Instance()) {
        if (Ref<IFactory> factory = instance->GetFactory()) {
            for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::IDatabase)) {
                if (c->GetClassID() == id) {
                    return c->GetClassDescription();
                }
            }
        }
    }
    return id;
}

std::string TBaseDatabase::GetCustomCaption() {
    return GetLocked(customCaption_);
}

void TBaseDatabase::SetCustomCaption(const std::string& iValue) {
    SetLocked(customCaption_, iValue, AllChanges);
}

// Called with the lock held by the methods below, so the state cannot change between this check
// and the work that follows it.
void TBaseDatabase::CheckConnected() {
    if (state_ != dsConnected) {
        throw EOndavera(NotConnectedText);
    }
}

Ref<IDatabaseSearchHandler> TBaseDatabase::SearchItems(const std::string& iSearchString,
                                                       const Ref<IPlaylist>& iResultPlaylist) {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IDatabaseSearchHandler> handler = DoSearchItems(iSearchString, iResultPlaylist);
    update.End();
    return handler;
}

Ref<IPlaylistItem> TBaseDatabase::CreatePlaylistItem(const std::string& iID) {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IPlaylistItem> item = DoCreatePlaylistItem(iID);
    update.End();
    return item;
}

void TBaseDatabase::SavePlaylistItem(const Ref<IPlaylistItem>& iItem) {
    UpdateScope update(*this);
    CheckConnected();
    DoSavePlaylistItem(iItem);
    update.End();
}

Ref<IPlaylist> TBaseDatabase::GetPlaylist(TDateTime iSlot) {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IPlaylist> playlist = DoGetPlaylist(iSlot);
    update.End();
    return playlist;
}

Ref<IPlaylist> TBaseDatabase::GetCurrentPlaylist() {
    return GetPlaylist(Instance()->FakeNow());
}

Ref<IPlaylist> TBaseDatabase::GetNextPlaylist() {
    // The date value counts in days, so 1/24 is one hour: a value ending in .5, noon, becomes
    // about .5417, which is 13:00.
    return GetPlaylist(TDateTime(Instance()->FakeNow().Value + 1.0 / 24.0));
}

Ref<IPlaylist> TBaseDatabase::GetPlaylistByID(const std::string& iID) {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IPlaylist> playlist = DoGetPlaylistByID(iID);
    update.End();
    return playlist;
}

void TBaseDatabase::ExecuteSQL(const std::string& iSQL) {
    UpdateScope update(*this);
    CheckConnected();
    DoExecuteSQL(iSQL);
    update.End();
}

void TBaseDatabase::FillDatabaseTree(const Ref<IDatabaseTree>& iTree, std::uint32_t iParent,
                                     const TDatabaseNodeData& iParentData) {
    UpdateScope update(*this);
    CheckConnected();
    DoFillDatabaseTree(iTree, iParent, iParentData);
    update.End();
}

// Makes no connection check, unlike its neighbours, so an override must be ready to answer while
// disconnected.
Ref<IPlaylistItem> TBaseDatabase::ReverseLookup(const std::string& iFilename) {
    UpdateScope update(*this);
    Ref<IPlaylistItem> item = DoReverseLookup(iFilename);
    update.End();
    return item;
}

Ref<IPlaylistItem> TBaseDatabase::DoCreatePlaylistItem(const std::string&) {
    // Creating, saving and SQL fail loudly when a database does not offer them, whereas the
    // playlist, search and tree defaults simply yield nothing.
    throw EOndavera(NotImplementedText);
}

Ref<IPlaylist> TBaseDatabase::DoGetPlaylist(TDateTime) {
    return Instance()->GetFactory()->CreatePlaylist();
}

Ref<IPlaylist> TBaseDatabase::DoGetPlaylistByID(const std::string&) {
    return Instance()->GetFactory()->CreatePlaylist();
}

Ref<IDatabaseSearchHandler> TBaseDatabase::DoSearchItems(const std::string&, const Ref<IPlaylist>&) {
    // Leaves the result playlist untouched, which a caller sees as a search without hits.
    return Ref<IDatabaseSearchHandler>(MakeRef<TSyncDatabaseSearchHandler>(Instance()));
}

void TBaseDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>&) {
    throw EOndavera(NotImplementedText);
}

void TBaseDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>&, std::uint32_t, const TDatabaseNodeData&) {}

void TBaseDatabase::DoExecuteSQL(const std::string&) {
    throw EOndavera(NotImplementedText);
}

Ref<IPlaylistItem> TBaseDatabase::DoReverseLookup(const std::string&) {
    // Null stands for a file that this database does not know.
    return nullptr;
}

TSyncDatabaseSearchHandler::TSyncDatabaseSearchHandler(IInstanceData* instance)
    : TUpdateObject(instance, TLockRank::Playlist) {}

} // namespace ondavera
