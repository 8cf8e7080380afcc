#include "database/search_handler.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/platform/debug_log.h"
#include "core/text/format.h"
#include "database/instance_work.h"
#include "playlist/playlists/playlist.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

namespace ondavera {

namespace {

constexpr int LowestThreadNice = 2;

} // namespace

// What the search thread works on. The thread owns it with the handler, so the thread never
// reads the handler's fields once the handler may be gone.
struct TSQLDatabaseSearchHandler::TSearch {
    IInstanceData* instance = nullptr;
    Ref<IPlaylist> result;
    Ref<IDatabase> database;
    Ref<IZResultSet> rows;
    TReadItems readItems;
    TMakeItems makeItems;
    std::atomic<bool> active{true};
    // Set when the handler went on the search thread itself: nothing is left to post from.
    bool orphaned = false;

    void Run(const TSimpleThread::TWorker& worker);
    void Log(const std::string& text);
};

void TSQLDatabaseSearchHandler::TSearch::Log(const std::string& text) {
    Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcError, text);
    } else {
        DebugLog(text);
    }
}

void TSQLDatabaseSearchHandler::TSearch::Run(const TSimpleThread::TWorker& worker) {
    // The batch holds the items outside any list: an item in a list shares that list's lock,
    // and moving it from one list into another would take the two lists' locks in turn
    // orders. Each batch reaches the result in one update, so its views see one list change.
    std::vector<Ref<IPlaylistItem>> batch;
    auto flush = [&] {
        UpdateScope update(*result);
        for (const Ref<IPlaylistItem>& item : batch) {
            result->Add(Ref<IInterface>(item));
        }
        update.End();
        batch.clear();
    };
    try {
        if (readItems && makeItems) {
            std::vector<std::string> ids;
            std::size_t want = BatchSize;
            while (!worker.Terminated()) {
                ids.clear();
                while (ids.size() < want && !worker.Terminated() && rows->Next()) {
                    ids.push_back(rows->GetString(1));
                }
                if (ids.empty()) {
                    break;
                }
                // Items made before a bad row still reach the result in whole batches.
                makeItems(*readItems(ids), [&](Ref<IPlaylistItem> item) {
                    batch.push_back(std::move(item));
                    if (static_cast<int>(batch.size()) >= BatchSize) {
                        flush();
                    }
                });
                want = ReadAhead;
            }
        } else {
            while (!worker.Terminated() && rows->Next()) {
                const std::string id = rows->GetString(1);
                batch.push_back(database->CreatePlaylistItem(id));
                if (static_cast<int>(batch.size()) >= BatchSize) {
                    flush();
                }
            }
        }
        if (!batch.empty()) {
            flush();
        }
    } catch (const std::exception& e) {
        std::string unique;
        try {
            unique = database->GetUniqueID();
        } catch (...) {
        }
        Log(Format("Error searching database %s: %s", unique, e.what()));
    }
    // The rows and the database go with the search, not with the handler.
    rows = nullptr;
}

TSQLDatabaseSearchHandler::TSQLDatabaseSearchHandler(IInstanceData* instance, Ref<IPlaylist> resultPlaylist,
                                                     Ref<IDatabase> database, Ref<IZResultSet> resultSet,
                                                     TReadItems readItems, TMakeItems makeItems)
    : TUpdateObject(instance, TLockRank::Playlist), search_(std::make_shared<TSearch>()) {
    search_->instance = instance;
    search_->result = std::move(resultPlaylist);
    search_->database = std::move(database);
    search_->rows = std::move(resultSet);
    search_->readItems = std::move(readItems);
    search_->makeItems = std::move(makeItems);
}

void TSQLDatabaseSearchHandler::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    std::shared_ptr<TSearch> search = search_;
    WeakRef<IDatabaseSearchHandler> weak(this);
    TSQLDatabaseSearchHandler* self = this;
    // Counted until the search holds nothing of the instance any more, on every way out: a
    // failure, or a handler gone before its thread began (the body then never runs and the
    // count goes with it).
    struct TCounted {
        IInstanceData* instance;
        bool left = false;
        explicit TCounted(IInstanceData* i) : instance(i) { EnterInstanceWork(i); }
        ~TCounted() { Leave(); }
        void Leave() {
            if (!left) {
                left = true;
                LeaveInstanceWork(instance);
            }
        }
    };
    auto counted = std::make_shared<TCounted>(search->instance);
    thread_ = std::make_unique<TSimpleThread>(
        true,
        [search, weak, self, counted](TSimpleThread::TWorker& worker) mutable {
            {
                struct TLeave {
                    std::shared_ptr<TSearch>& search;
                    std::shared_ptr<TCounted>& counted;
                    ~TLeave() {
                        search.reset();
                        counted->Leave();
                    }
                } leave{search, counted};
                // The lowest thread priority is two steps below normal, mapped to a nice
                // value as the message queues map theirs. Nice 19 would be the idle class: on
                // a busy machine the search then starves and its first results take minutes.
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LowestThreadNice);
                search->Run(worker);
                search->active.store(false, std::memory_order_release);
                if (search->orphaned) {
                    return;
                }
                // Held while posting: the handler cannot go half way through. When no
                // reference can be taken, its destruction runs on another thread and waits
                // for this one, so it is still whole.
                Ref<IDatabaseSearchHandler> keep = weak.Lock();
                self->Notify("SEARCH_DONE");
                // Dropping `keep` may free the handler here; nothing of it is touched after.
            }
            // Parked until the handler goes: a waiting thread is idle for the clock, a
            // running one is work in progress.
            while (!worker.Terminated()) {
                worker.WaitFor(kWaitForever);
            }
        },
        "SearchThread");
    thread_->Start();
}

void TSQLDatabaseSearchHandler::BeforeDestruction() {
    // Before the base tears down the observers: a running search still posts its end.
    if (thread_) {
        if (thread_->IsCurrentThread()) {
            search_->orphaned = true;
        }
        thread_->Stop();
    }
    TUpdateObject::BeforeDestruction();
}

bool TSQLDatabaseSearchHandler::IsActive() {
    return search_->active.load(std::memory_order_acquire);
}

} // namespace ondavera
