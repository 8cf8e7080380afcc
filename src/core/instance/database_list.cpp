/*
 * Holds the configured database connectors and passes requests on to them in list order.
 * LoadConfig fills the list from the settings, ConnectAll and DisconnectAll walk it under a read
 * lock, and Finalize disconnects the databases and empties it. ConnectAll and Finalize log a
 * failure and go on with the next database, while DisconnectAll lets it through to the caller.
 */
#include "core/instance/database_list.h"

#include "core/settings/configuration.h"
#include "core/platform/debug_log.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/log/logger.h"
#include "core/object/shared_types.h"

#include <exception>

namespace ondavera {

namespace {

// Falls back to the debug log when there is no instance or its logger is gone, so the text is not
// lost during shut-down.
void LogError(IInstanceData* instance, const std::string& text) {
    Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcError, text);
    } else {
        DebugLog(text);
    }
}

// Rethrows the stored exception just to learn its type; one not derived from std::exception has no
// message to read.
std::string MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

// Looked up while playlists load their items; it logs under its lock.
TDatabaseList::TDatabaseList(IInstanceData* instance) : TBaseList(instance, TLockRank::Playlist) {}

Ref<IDatabase> TDatabaseList::GetItem(int iIndex) {
    return Query<IDatabase>(GetListItem(iIndex));
}

void TDatabaseList::LoadConfig() {
    IInstanceData* instance = Instance();
    LoadConfiguredObjects(
        instance, FactoryCategory::IDatabase, ccDatabase, "Database",
        [&](const Ref<IInterface>& object, const std::string& section) {
            Ref<IDatabase> database = Query<IDatabase>(object);
            if (!database) {
                throw EOndavera("Interface not supported");
            }
            // Configured before it is added, so a LoadConfig that throws leaves no half-configured
            // database in the list.
            database->LoadConfig(section);
            Add(database);
        },
        [&](int n, const std::string& message) {
            LogError(instance, FormatTr("Error creating database %d: %s", n, message));
        });
}

void TDatabaseList::Finalize() {
    UpdateScope update(*this);
    // Every database is asked to disconnect and the list always ends empty: one database
    // that fails to disconnect must not keep the others connected at shut-down.
    for (const Ref<IInterface>& item : std::vector<Ref<IInterface>>(Items())) {
        Ref<IDatabase> database = Query<IDatabase>(item);
        if (!database) {
            continue;
        }
        std::exception_ptr failure;
        try {
            database->Disconnect();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            std::string caption;
            // GetCaption may throw too; the failure is then logged with an empty caption.
            try {
                caption = database->GetCaption();
            } catch (...) {
            }
            LogError(Instance(),
                     FormatTr("Error disconnecting from database %s: %s", caption, MessageOf(failure)));
        }
    }
    while (GetCount() > 0) {
        // A refused delete must end the loop, since the count would not fall and it would never
        // finish.
        if (!Delete(0)) {
            break;
        }
    }
    update.End();
}

void TDatabaseList::ConnectAll() {
    ReadScope scope(*LockObject());
    // Works on a copy of the items, so changes to the list during a Connect do not upset the loop.
    for (const Ref<IInterface>& item : std::vector<Ref<IInterface>>(Items())) {
        Ref<IDatabase> database = Query<IDatabase>(item);
        if (!database) {
            continue;
        }
        std::exception_ptr failure;
        try {
            database->Connect();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }
        std::string caption;
        try {
            caption = database->GetCaption();
        } catch (...) {
        }
        LogError(Instance(), FormatTr("Error connecting to database %s: %s", caption, MessageOf(failure)));
        // The database keeps trying on its own; starting that must not stop the others.
        try {
            database->ConnectAsync();
        } catch (const std::exception& e) {
            LogError(Instance(), FormatTr("Error connecting to database %s: %s", caption, e.what()));
        }
    }
}

// Nothing is caught, so the databases after one that throws are not asked; Finalize is the variant
// that asks them all.
void TDatabaseList::DisconnectAll() {
    ReadScope scope(*LockObject());
    for (const Ref<IInterface>& item : std::vector<Ref<IInterface>>(Items())) {
        if (Ref<IDatabase> database = Query<IDatabase>(item)) {
            database->Disconnect();
        }
    }
}

Ref<IDatabase> TDatabaseList::FindByUniqueID(const std::string& iUniqueID) {
    ReadScope scope(*LockObject());
    for (const Ref<IInterface>& item : Items()) {
        Ref<IDatabase> database = Query<IDatabase>(item);
        if (database && database->GetUniqueID() == iUniqueID) {
            // The first match in list order wins. The returned handle is used after the lock has
            // been released.
            return database;
        }
    }
    return nullptr;
}

} // namespace ondavera
