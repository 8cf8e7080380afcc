/*
 * Turns each log call into an entry in a list, notifications, a line in an optional file and
 * deliveries to the listed log interfaces. The caller's thread does the first three itself but
 * only queues the deliveries: each interface has a lane, with a bounded queue and a worker thread
 * that serves it in order. A lane starts with the first delivery to its interface and ends when
 * the interface has left the list or the logger is destroyed. lanesMutex_ guards the set of lanes,
 * and each lane's own mutex guards its queue. Lanes are stopped with lanesMutex_ released, because
 * stopping may wait for a worker.
 */
#include "core/log/logger.h"

#include "core/platform/clock.h"
#include "core/settings/configuration.h"
#include "core/platform/debug_log.h"
#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/object/message_dispatcher.h"
#include "core/text/placeholders.h"
#include "core/text/secrets.h"
#include "core/platform/thread_name.h"
#include "playlist/items/playlist_item.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanged = 0xFFFFFFFFu;
// One bit for each category from 0 to lcUnknown: if lcUnknown were 5, this would be (1 << 6) - 1 =
// 63, bits 0 to 5.
constexpr TLogCategories AllLogCategories{(1u << (lcUnknown + 1)) - 1};

// A write may take only part of the text: if 60 of 100 bytes go out, the next round starts at byte
// 60 with the remaining 40. An interrupted call is repeated; on another error the rest of the text
// is given up.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

// ---- log interface list

TLogInterfaceList::TLogInterfaceList(IInstanceData* instance) : TBaseList(instance, TLockRank::Logger) {}

Ref<IInterface> TLogInterfaceList::CreateOfSameClass() {
    return Ref<IInterface>(MakeRef<TLogInterfaceList>(Instance()));
}

Ref<ILogInterface> TLogInterfaceList::GetItem(int iIndex) {
    return Query<ILogInterface>(GetListItem(iIndex));
}

// Prefers the logger set on this list, then the instance's logger, then the debug log. A list made
// by CreateOfSameClass is not given a logger there, so it starts with the second choice.
void TLogInterfaceList::Report(const std::string& text) {
    if (logger_) {
        logger_->SystemLog(lcError, text);
        return;
    }
    Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcError, text);
    } else {
        DebugLog(text);
    }
}

void TLogInterfaceList::LoadConfig() {
    LoadConfiguredObjects(
        Instance(), FactoryCategory::ILogInterface, ccLogging, "LogInterface",
        [&](const Ref<IInterface>& object, const std::string& section) {
            Ref<ILogInterface> logInterface = Query<ILogInterface>(object);
            if (!logInterface) {
                throw EOndavera("Interface not supported");
            }
            // Configured before it is added, so no delivery reaches an interface without its
            // settings, and one whose LoadConfig raises never enters the list.
            logInterface->LoadConfig(section);
            Add(Ref<IInterface>(logInterface));
        },
        [&](int n, const std::string& message) {
            Report(FormatTr("Error creating log interface %d: %s", n, message));
        });
}

void TLogInterfaceList::SaveConfig() {
    IInstanceData* instance = Instance();
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    const std::vector<Ref<IInterface>> items = TBaseList::ItemsOf(Ref<IBaseList>(this));
    int n = 0;
    for (const Ref<IInterface>& item : items) {
        if (Ref<ILogInterface> logInterface = Query<ILogInterface>(item)) {
            // The number advances only for items that are log interfaces, so the section names
            // have no gaps.
            logInterface->SaveConfig("LogInterface" + std::to_string(n++));
        }
    }
    // Clears the first section after the saved ones: with two interfaces, LogInterface0 and
    // LogInterface1 are written and LogInterface2 is erased.
    config->EraseSection(ccLogging, "LogInterface" + std::to_string(n));
}

// Ending the outermost update of the list is the moment when lanes of removed interfaces are
// retired. Depth and logger are read while the lock is still held. RetireLanes runs after the
// release, because it may wait for a worker whose interface is using this list.
void TLogInterfaceList::Unlock() {
    const bool outermost = UpdateDepth() == 1;
    TLogger* logger = logger_;
    TBaseList::Unlock();
    if (outermost && logger) {
        logger->RetireLanes();
    }
}

// ---- deliveries to the log interfaces

namespace {

// Set on the delivery threads: what an interface logs while it is served is kept, but not
// handed to the interfaces again (that could go on forever).
thread_local bool onDeliveryThread = false;

} // namespace

// One queued call. A System delivery uses category and message, Start uses item, and Stop uses
// item and duration. The reference keeps the item alive until the call has been served.
struct TLogger::TDelivery {
    enum class TKind { System, Start, Stop };
    TKind kind = TKind::System;
    TLogCategory category = lcInfo;
    std::string message;
    Ref<IPlaylistItem> item;
    TTimeValue duration{0};
};

// The deliveries waiting for one log interface, and the thread that serves them.
struct TLogger::TLane {
    Ref<ILogInterface> target;
    // Address of the complete object, used to match list items to lanes. It cannot be reused by
    // another object while target holds its reference.
    const void* identity = nullptr;
    // Counts each waiting delivery as pending work, so that waiting until idle covers it.
    Ref<IMessageDispatcher> dispatcher;
    // Bounds the waiting deliveries only; the one being served has already left the queue.
    std::size_t capacity = 0;
    // Guards pending, stopping and dropped. The target, identity, dispatcher and capacity are set
    // before the worker starts and do not change afterwards.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<TDelivery> pending;
    bool stopping = false;
    std::uint64_t dropped = 0;
    // Where the number dropped is reported; cleared as the logger goes.
    std::atomic<TLogger*> reportTo{nullptr};
    std::thread worker;
};

// The worker's loop. The thread has its own shared pointer to the lane, so the lane stays valid
// even when the thread is detached and the logger has dropped it.
void TLogger::RunLane(const std::shared_ptr<TLane>& lane) {
    SetThreadName("LogInterface");
    onDeliveryThread = true;
    std::unique_lock lock(lane->mutex);
    for (;;) {
        lane->wake.wait(lock, [&] { return lane->stopping || !lane->pending.empty(); });
        // Reached with an empty queue only when stopping is set, so a stopped lane still serves
        // what is waiting before it ends.
        if (lane->pending.empty()) {
            return;
        }
        TDelivery delivery = std::move(lane->pending.front());
        lane->pending.pop_front();
        // Released while the interface works, so that Deliver can go on queueing without waiting
        // for it.
        lock.unlock();
        Serve(*lane, delivery);
        // The item goes before the work counts as done.
        delivery = TDelivery();
        if (lane->dispatcher) {
            lane->dispatcher->AddWork(-1);
        }
        lock.lock();
        // Example with a capacity of 2: one delivery is being served, two wait, and three more
        // arrive and are dropped. When the served call returns, dropped is 3; it is reported once
        // and set back to 0.
        if (lane->dropped == 0) {
            continue;
        }
        // The interface answers again: say what it missed.
        const std::uint64_t dropped = std::exchange(lane->dropped, 0);
        // Logging takes the logger's lock, and Deliver takes this mutex while the logger's lock is
        // held. Keeping the mutex here would reverse that order and could deadlock.
        lock.unlock();
        try {
            const std::string text =
                FormatTr("Logging error (%s): %d log entries dropped while it did not respond",
                         lane->target->GetCaption(), dropped);
            if (TLogger* logger = lane->reportTo.load(std::memory_order_acquire)) {
                logger->SystemLog(lcError, text);
            } else {
                DebugLog(text);
            }
        } catch (...) {
        }
        lock.lock();
    }
}

// Makes the one call that the delivery describes and lets no exception out, since one that left
// the thread function would end the program.
void TLogger::Serve(TLane& lane, TDelivery& delivery) {
    ILogInterface& target = *lane.target;
    try {
        switch (delivery.kind) {
        case TDelivery::TKind::System:
            target.SystemLog(delivery.category, delivery.message);
            break;
        case TDelivery::TKind::Start:
            target.StartLog(delivery.item);
            break;
        case TDelivery::TKind::Stop:
            target.StopLog(delivery.item, delivery.duration);
            break;
        }
    } catch (...) {
        std::string reason = "unknown error";
        try {
            // Rethrown to learn its type: a standard exception supplies its text, anything else
            // keeps "unknown error".
            throw;
        } catch (const std::exception& e) {
            // Masked here as well as in AddEntry, because the text may go straight to the debug
            // log.
            reason = MaskSecrets(e.what());
        } catch (...) {
        }
        if (delivery.kind == TDelivery::TKind::System) {
            // Its own system log is what failed: the debug log keeps the trace.
            try {
                DebugLog(Format("Logging error (%s): %s", target.GetCaption(), reason));
            } catch (...) {
            }
            return;
        }
        // Into the system log, where the station sees it. Logged from the delivery thread, the
        // entry is not handed to the interfaces again.
        try {
            const std::string text = FormatTr("Logging error (%s): %s", target.GetCaption(), reason);
            if (TLogger* logger = lane.reportTo.load(std::memory_order_acquire)) {
                logger->SystemLog(lcError, text);
            } else {
                DebugLog(text);
            }
        } catch (...) {
        }
    }
}

void TLogger::StopLane(TLane& lane) {
    {
        // The flag is set under the mutex because the worker tests it there. Otherwise it could
        // change between the worker's test and its sleep, and the wake-up would be lost.
        std::lock_guard lock(lane.mutex);
        lane.stopping = true;
    }
    lane.wake.notify_one();
    // What is queued is served before the thread ends. Ended on its own thread (an
    // interface that changes the list while it is served), the thread finishes by itself.
    if (lane.worker.get_id() == std::this_thread::get_id()) {
        // Nothing then waits for it: it must not report to a logger that may be gone.
        lane.reportTo.store(nullptr, std::memory_order_release);
        // A thread cannot join itself. Detached, it returns from the current call, serves the rest
        // of its queue and leaves RunLane.
        lane.worker.detach();
    } else if (lane.worker.joinable()) {
        lane.worker.join();
    }
}

// Queues a copy of the delivery for every listed interface and never waits for an interface to
// handle it. On a delivery thread it does nothing, but the entry being logged still reaches the
// list, the notifications and the file.
void TLogger::Deliver(const TDelivery& delivery) {
    if (onDeliveryThread) {
        return;
    }
    Ref<IMessageDispatcher> dispatcher = Instance() ? Instance()->GetMessageDispatcher() : nullptr;
    // Held for the whole loop, so RetireLanes cannot take a lane away between its being found and
    // its receiving the delivery. A delivery queued after the worker had ended would never be
    // served.
    std::lock_guard lanesLock(lanesMutex_);
    for (const Ref<IInterface>& item : TBaseList::ItemsOf(Ref<IBaseList>(interfaces_))) {
        Ref<ILogInterface> target = Query<ILogInterface>(item);
        if (!target) {
            continue;
        }
        const void* identity = dynamic_cast<const void*>(target.get());
        auto found = std::find_if(lanes_.begin(), lanes_.end(), [&](const std::shared_ptr<TLane>& lane) {
            return lane->identity == identity;
        });
        std::shared_ptr<TLane> lane;
        if (found != lanes_.end()) {
            lane = *found;
        } else {
            // The fields are filled before the thread is created, because the worker reads most of
            // them without a lock.
            lane = std::make_shared<TLane>();
            lane->target = target;
            lane->identity = identity;
            lane->dispatcher = dispatcher;
            lane->capacity = deliveryCapacity_;
            lane->reportTo.store(this, std::memory_order_release);
            lane->worker = std::thread(&TLogger::RunLane, lane);
            lanes_.push_back(lane);
        }
        if (lane->dispatcher) {
            // Counted before the delivery is queued. Counted afterwards, a quick worker could
            // subtract its unit first, and the work would look finished too early.
            lane->dispatcher->AddWork(1);
        }
        bool dropped = false;
        {
            std::lock_guard lock(lane->mutex);
            if (lane->pending.size() >= lane->capacity) {
                // A full queue refuses the new delivery and keeps the older ones, so what is
                // served stays in order. The unit of work counted above is taken back below.
                ++lane->dropped;
                dropped = true;
            } else {
                lane->pending.push_back(delivery);
            }
        }
        if (dropped) {
            if (lane->dispatcher) {
                lane->dispatcher->AddWork(-1);
            }
        } else {
            lane->wake.notify_one();
        }
    }
}

// Ends the lanes whose interface is no longer in the list.
void TLogger::RetireLanes() {
    std::vector<std::shared_ptr<TLane>> retired;
    {
        std::lock_guard lanesLock(lanesMutex_);
        if (lanes_.empty()) {
            return;
        }
        std::vector<const void*> listed;
        for (const Ref<IInterface>& item : TBaseList::ItemsOf(Ref<IBaseList>(interfaces_))) {
            if (Ref<ILogInterface> target = Query<ILogInterface>(item)) {
                listed.push_back(dynamic_cast<const void*>(target.get()));
            }
        }
        // Lanes still listed move to the front in their old order. With lanes A, B, C and B
        // removed from the list, the result is A, C, B, and gone points to B.
        auto gone = std::stable_partition(lanes_.begin(), lanes_.end(), [&](const auto& lane) {
            return std::find(listed.begin(), listed.end(), lane->identity) != listed.end();
        });
        retired.assign(gone, lanes_.end());
        lanes_.erase(gone, lanes_.end());
    }
    for (const std::shared_ptr<TLane>& lane : retired) {
        // Done without lanesMutex_: the worker being joined may itself be changing the list, which
        // leads back into RetireLanes and needs that mutex. Other threads can also go on
        // delivering meanwhile.
        StopLane(*lane);
    }
}

// ---- logger

TLogger::TLogger(IInstanceData* instance, int entryCapacity, int deliveryCapacity)
    : TUpdateObject(instance, TLockRank::Logger), interfaces_(MakeRef<TLogInterfaceList>(instance)),
      entries_(MakeRef<TLogEntryList>(instance, entryCapacity)), fileCategories_(AllLogCategories),
      deliveryCapacity_(static_cast<std::size_t>(std::max(deliveryCapacity, 1))) {
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        // An empty name, the default, means that WriteToFile writes nothing.
        fileName_ = config->ReadString(ccMain, "SystemLogFile", "Filename", "");
        fileCategories_ = ReadLogCategories(*config, ccMain, "SystemLogFile", AllLogCategories);
    }
}

TLogger::~TLogger() {
    // The list is reference-counted and may outlive the logger, so it must stop calling it first.
    interfaces_->SetLogger(nullptr);
    std::vector<std::shared_ptr<TLane>> lanes;
    {
        std::lock_guard lanesLock(lanesMutex_);
        lanes.swap(lanes_);
    }
    // The deliveries still queued are served before the threads end.
    for (const std::shared_ptr<TLane>& lane : lanes) {
        // Cleared on all lanes before the first one is stopped, so that errors raised while the
        // queues drain go to the debug log and not to a logger being destroyed.
        lane->reportTo.store(nullptr, std::memory_order_release);
    }
    for (const std::shared_ptr<TLane>& lane : lanes) {
        StopLane(*lane);
    }
}

void TLogger::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    // From here on the list reports its errors to this logger and has it retire lanes; the
    // destructor withdraws the pointer.
    interfaces_->SetLogger(this);
}

Ref<ILogInterfaceList> TLogger::GetLogInterfaces() {
    ReadScope scope(*LockObject());
    return Ref<ILogInterfaceList>(interfaces_);
}

Ref<ILogEntryList> TLogger::GetEntries() {
    ReadScope scope(*LockObject());
    return Ref<ILogEntryList>(entries_);
}

void TLogger::LoadConfig() {
    // Called without the logger's lock. The end of a list update can join a worker, and that
    // worker may be waiting for the logger's lock to record an error.
    interfaces_->LoadConfig();
}

bool TLogger::GetEnabled() {
    return GetLocked(enabled_);
}

void TLogger::SetEnabled(bool iValue) {
    SetLocked(enabled_, iValue, AllChanged);
}

void TLogger::NotifyChanges() {
    if (ChangeFlags() != 0) {
        Notify("LOGGER_CHANGE");
    }
}

void TLogger::SystemLog(TLogCategory iCategory, const std::string& iMessage) {
    UpdateScope update(*this);
    AddEntry(iCategory, iMessage);
    update.End();
}

// Must run inside an update of the logger, as it does from all its callers. That keeps the serial
// numbers, the list, the queues and the file in the same order.
void TLogger::AddEntry(TLogCategory category, const std::string& text) {
    // Error texts quote the addresses that failed, with their credentials: the entry, its
    // message, the interfaces and the file never show them.
    const std::string message = MaskSecrets(text);
    const TDateTime time = Instance() ? Instance()->FakeNow() : GetClock().Now();
    entries_->Add(Ref<IInterface>(MakeRef<TLogEntry>(nextSerial_++, time, category, std::string(), message)));
    NotifyWithData("LOGGER_SYSTEMLOG", {TVariant(static_cast<std::int32_t>(category)), TVariant(message)});
    AddChangeFlags(AllChanged);
    TDelivery delivery;
    delivery.kind = TDelivery::TKind::System;
    delivery.category = category;
    delivery.message = message;
    // This only queues, so a slow interface does not delay the file line that follows.
    Deliver(delivery);
    WriteToFile(category, message, time);
}

// Opens and closes the file for each line, so a name that changes with the date takes effect at
// the next line.
void TLogger::WriteToFile(TLogCategory category, const std::string& message, TDateTime fakeNow) {
    if (fileName_.empty() || !fileCategories_.Contains(category)) {
        return;
    }
    try {
        // The name follows the corrected time (one file per day of the station's clock);
        // the line carries the computer's own time.
        const std::string name = ExpandPlaceholders(fileName_, nullptr, fakeNow, TTimeValue(0));
        const std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", GetClock().Now()) + "\t" +
                                 LogCategoryToText(category) + "\t" + message + "\r\n";
        // Not blocking on a FIFO without a reader; only a regular file is written.
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640);
        if (fd < 0) {
            return;
        }
        struct stat st {};
        // Checks the descriptor and not the name, so the file tested is the very one that would be
        // written.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            // Once per name, not once per line.
            if (name != refusedFileName_) {
                refusedFileName_ = name;
                DebugLog("System log file " + name + " is not a regular file; no lines are written to it");
            }
            return;
        }
        WriteAll(fd, line);
        ::close(fd);
    } catch (...) {
        // A log file that cannot be written must not stop the log.
    }
}

void TLogger::StartLog(const Ref<IPlaylistItem>& iItem) {
    // Read before the logger's lock: it ranks below the item's.
    const std::string summary = iItem ? iItem->GetSummary() : std::string();
    // A missing item gives empty texts, and the start is logged all the same.
    const std::string xml = iItem ? iItem->GetXML() : std::string();
    LogItemStart(iItem, summary, xml);
}

void TLogger::StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) {
    // Summary and XML are fetched before the logger's lock is taken, for the same reason as in
    // StartLog.
    const std::string summary = iItem ? iItem->GetSummary() : std::string();
    const std::string xml = iItem ? iItem->GetXML() : std::string();
    LogItemStop(iItem, iDuration, summary, xml);
}

void TLogger::LogItemStart(const Ref<IPlaylistItem>& iItem, const std::string& iSummary,
                           const std::string& iXML) {
    UpdateScope update(*this);
    // AddEntry queues a System delivery of its own, so each interface is sent SystemLog and then
    // StartLog. The single update keeps other threads' entries from coming between the two.
    AddEntry(lcPlaylist, Format("Start: %s", iSummary));
    NotifyWithData("ITEM_START", {TVariant(iXML)});
    TDelivery delivery;
    delivery.kind = TDelivery::TKind::Start;
    delivery.item = iItem;
    Deliver(delivery);
    update.End();
}

void TLogger::LogItemStop(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration, const std::string& iSummary,
                          const std::string& iXML) {
    UpdateScope update(*this);
    // Whole seconds, cut and not rounded: 59.9 seconds is logged as 59. The interfaces receive the
    // exact duration below.
    const auto seconds = static_cast<std::int64_t>(std::trunc(TimeValueToSeconds(iDuration)));
    AddEntry(lcPlaylist, Format("Stop: %s (%d seconds)", iSummary, seconds));
    NotifyWithData("ITEM_STOP", {TVariant(iXML)});
    TDelivery delivery;
    delivery.kind = TDelivery::TKind::Stop;
    delivery.item = iItem;
    delivery.duration = iDuration;
    Deliver(delivery);
    update.End();
}

} // namespace ondavera
