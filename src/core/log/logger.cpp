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
#include "core/platform/thread_name.h"
#include "playlist/playlist_item.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanged = 0xFFFFFFFFu;
constexpr TLogCategories AllLogCategories{(1u << (lcUnknown + 1)) - 1};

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
            logInterface->LoadConfig(section);
            Add(Ref<IInterface>(logInterface));
        },
        [&](int n, const std::string& message) {
            Report(FormatTr("Error creating log interface %d: %s", n, message));
        });
}

// ---- deliveries to the log interfaces

struct TLogger::TDelivery {
    enum class TKind { System, Start, Stop };
    TKind kind = TKind::System;
    TLogCategory category = lcInfo;
    std::string message;
    Ref<IPlaylistItem> item;
    TTimeValue duration{0};
    std::vector<Ref<ILogInterface>> targets;
    // Counts the delivery as pending work, so that waiting until idle covers it.
    IMessageDispatcher* dispatcher = nullptr;
};

struct TLogger::TDeliveryState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<TDelivery> pending;
    bool stopping = false;
    std::thread::id thread;
};

void TLogger::RunDeliveries(const std::shared_ptr<TDeliveryState>& state) {
    SetThreadName("LogInterfaces");
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
        if (state->pending.empty()) {
            return;
        }
        TDelivery delivery = std::move(state->pending.front());
        state->pending.pop_front();
        lock.unlock();
        Serve(delivery);
        IMessageDispatcher* dispatcher = delivery.dispatcher;
        // The item and the interfaces go before the work counts as done.
        delivery = TDelivery();
        if (dispatcher) {
            dispatcher->AddWork(-1);
        }
        lock.lock();
    }
}

void TLogger::Serve(TDelivery& delivery) {
    for (const Ref<ILogInterface>& target : delivery.targets) {
        try {
            switch (delivery.kind) {
            case TDelivery::TKind::System:
                target->SystemLog(delivery.category, delivery.message);
                break;
            case TDelivery::TKind::Start:
                target->StartLog(delivery.item);
                break;
            case TDelivery::TKind::Stop:
                target->StopLog(delivery.item, delivery.duration);
                break;
            }
        } catch (...) {
            std::string reason = "unknown error";
            try {
                throw;
            } catch (const std::exception& e) {
                reason = e.what();
            } catch (...) {
            }
            if (delivery.kind == TDelivery::TKind::System) {
                // Its own system log is what failed: the debug log keeps the trace.
                try {
                    DebugLog(Format("Logging error (%s): %s", target->GetCaption(), reason));
                } catch (...) {
                }
                continue;
            }
            // The failure goes to the interface's own system log: entering it into the
            // logger would hand it to every interface again.
            try {
                target->SystemLog(lcError, FormatTr("Logging error (%s): %s", target->GetCaption(), reason));
            } catch (...) {
            }
        }
    }
}

void TLogger::Deliver(TDelivery delivery) {
    {
        std::lock_guard lock(delivery_->mutex);
        // An interface that logs while it is served keeps its entry, but the entry is not
        // handed to the interfaces again: that could go on forever.
        if (std::this_thread::get_id() == delivery_->thread) {
            return;
        }
    }
    delivery.targets.clear();
    for (const Ref<IInterface>& item : TBaseList::ItemsOf(Ref<IBaseList>(interfaces_))) {
        if (auto target = Query<ILogInterface>(item)) {
            delivery.targets.push_back(target);
        }
    }
    if (delivery.targets.empty()) {
        return;
    }
    Ref<IMessageDispatcher> dispatcher = Instance() ? Instance()->GetMessageDispatcher() : nullptr;
    delivery.dispatcher = dispatcher.get();
    if (delivery.dispatcher) {
        delivery.dispatcher->AddWork(1);
    }
    {
        std::lock_guard lock(delivery_->mutex);
        delivery_->pending.push_back(std::move(delivery));
    }
    delivery_->wake.notify_one();
}

// ---- logger

TLogger::TLogger(IInstanceData* instance, int entryCapacity)
    : TUpdateObject(instance, TLockRank::Logger), interfaces_(MakeRef<TLogInterfaceList>(instance)),
      entries_(MakeRef<TLogEntryList>(instance, entryCapacity)), fileCategories_(AllLogCategories),
      delivery_(std::make_shared<TDeliveryState>()) {
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        fileName_ = config->ReadString(ccMain, "SystemLogFile", "Filename", "");
        fileCategories_ = ReadLogCategories(*config, ccMain, "SystemLogFile", AllLogCategories);
    }
    std::unique_lock lock(delivery_->mutex);
    worker_ = std::thread(&TLogger::RunDeliveries, delivery_);
    delivery_->thread = worker_.get_id();
}

TLogger::~TLogger() {
    interfaces_->SetLogger(nullptr);
    {
        std::lock_guard lock(delivery_->mutex);
        delivery_->stopping = true;
    }
    delivery_->wake.notify_one();
    // The pending deliveries are served before the thread ends. Released on the delivery
    // thread itself (by an interface's last reference), the thread finishes on its own.
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else if (worker_.joinable()) {
        worker_.join();
    }
}

void TLogger::AfterConstruction() {
    TUpdateObject::AfterConstruction();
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

void TLogger::AddEntry(TLogCategory category, const std::string& message) {
    const TDateTime time = Instance() ? Instance()->FakeNow() : GetClock().Now();
    entries_->Add(Ref<IInterface>(MakeRef<TLogEntry>(nextSerial_++, time, category, std::string(), message)));
    NotifyWithData("LOGGER_SYSTEMLOG", {TVariant(static_cast<std::int32_t>(category)), TVariant(message)});
    AddChangeFlags(AllChanged);
    TDelivery delivery;
    delivery.kind = TDelivery::TKind::System;
    delivery.category = category;
    delivery.message = message;
    Deliver(std::move(delivery));
    WriteToFile(category, message, time);
}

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
        const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) {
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
    const std::string xml = iItem ? iItem->GetXML() : std::string();
    LogItemStart(iItem, summary, xml);
}

void TLogger::StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) {
    const std::string summary = iItem ? iItem->GetSummary() : std::string();
    const std::string xml = iItem ? iItem->GetXML() : std::string();
    LogItemStop(iItem, iDuration, summary, xml);
}

void TLogger::LogItemStart(const Ref<IPlaylistItem>& iItem, const std::string& iSummary,
                           const std::string& iXML) {
    UpdateScope update(*this);
    AddEntry(lcPlaylist, Format("Start: %s", iSummary));
    NotifyWithData("ITEM_START", {TVariant(iXML)});
    TDelivery delivery;
    delivery.kind = TDelivery::TKind::Start;
    delivery.item = iItem;
    Deliver(std::move(delivery));
    update.End();
}

void TLogger::LogItemStop(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration, const std::string& iSummary,
                          const std::string& iXML) {
    UpdateScope update(*this);
    const auto seconds = static_cast<std::int64_t>(std::trunc(TimeValueToSeconds(iDuration)));
    AddEntry(lcPlaylist, Format("Stop: %s (%d seconds)", iSummary, seconds));
    NotifyWithData("ITEM_STOP", {TVariant(iXML)});
    TDelivery delivery;
    delivery.kind = TDelivery::TKind::Stop;
    delivery.item = iItem;
    delivery.duration = iDuration;
    Deliver(std::move(delivery));
    update.End();
}

} // namespace ondavera
