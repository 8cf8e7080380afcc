// What a playback control obeys from outside: the command texts of its playlist, the due
// events of its event list, and its element of a desktop file.

#include "core/instance/file_commands.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/object/exceptions.h"
#include "core/platform/slow_paths.h"
#include "core/platform/thread_name.h"
#include "core/platform/translate.h"
#include "core/text/command_words.h"
#include "core/text/enum_texts.h"
#include "core/text/text.h"
#include "core/text/format.h"
#include "playout/playback_control.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace ondavera {

namespace {

// A file named by a command text that is not there would become an item that fails only when
// it comes to play: the command fails now, where its log line says why.
void RequireFile(const std::string& file) {
    WaitIfSlowPath(file);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throw EOndavera(Format("Cannot open file \"%s\". %s", file, std::strerror(errno)));
    }
}

// The upper bound of commands kept behind a playlist's file work, and of their text.
constexpr std::size_t MaxKeptCommands = 1024;
constexpr std::size_t MaxKeptText = 4 << 20;

// What a command text means to a playlist or one of its players, for keeping it in order
// behind file work: a stop passes that work, and a start kept from before a stop is dropped.
enum class TKept {
    Other,    // Not for it: nothing to keep.
    Keep,     // Runs in order.
    Start,    // Starts playing: dropped once a stop or a switch-off came after it.
    Next,     // Skips what is on air: as Start, and dropped once what was on air when it came ended.
    SwitchOn, // Switches automation on: dropped once a switch-off came after it.
    Stop,     // Automation's or the player's stop: runs at once.
    Off,      // Automation switched off: runs at once.
};

TKept ControlCommandKind(const std::string& text, int n) {
    const std::string number = std::to_string(n);
    std::string word;
    if (FindAutomationWord(text, number, word)) {
        if (word == "STOP") {
            return TKept::Stop;
        }
        if (word == "OFF") {
            return TKept::Off;
        }
        if (word == "ON" || word == "ON/OFF") {
            return TKept::SwitchOn;
        }
        if (word == "NEXT") {
            return TKept::Next;
        }
        return word == "PLAY" ? TKept::Start : TKept::Keep;
    }
    const std::string prefix = "PLAYLIST " + number + " ";
    if (text.rfind(prefix, 0) == 0) {
        return text.compare(prefix.size(), 4, "NEXT") == 0 ? TKept::Next : TKept::Keep;
    }
    if (text.rfind("ALL PLAYERS ", 0) == 0) {
        return text.find("START") != std::string::npos ? TKept::Start : TKept::Keep;
    }
    return TKept::Other;
}

TKept PlayerCommandKind(const std::string& text, const std::string& id) {
    if (text.size() <= id.size() || text.compare(0, id.size(), id) != 0 || !IsCommandBlank(text[id.size()])) {
        return TKept::Other;
    }
    const std::string_view word = std::string_view(text).substr(id.size() + 1);
    if (word == "STOP") {
        return TKept::Stop;
    }
    return word.starts_with("START") ? TKept::Start : TKept::Keep;
}

// What follows "PLAYLIST <n> " in a command of playlist `n` that is not an automation one.
bool PlaylistCommandRest(const std::string& text, int n, std::string_view& rest) {
    const std::string number = std::to_string(n);
    std::string word;
    const std::string prefix = "PLAYLIST " + number + " ";
    if (FindAutomationWord(text, number, word) || text.rfind(prefix, 0) != 0) {
        return false;
    }
    rest = std::string_view(text).substr(prefix.size());
    return true;
}

} // namespace

bool TBasePlaybackControl::IsFileCommand(const std::string& text, std::string& word, std::string& file) {
    // Read as the network service reads it, so what it counts for this playlist runs here.
    int playlist = 0;
    std::string_view command;
    std::string_view argument;
    if (!ReadFileCommand(text, playlist, command, argument) || playlist != index_ + 1) {
        return false;
    }
    word = std::string(command);
    file = std::string(argument);
    return true;
}

// A file command, or a later command kept behind one: every command of the playlist runs in
// the order it came, and file work runs off the message thread.
struct TBasePlaybackControl::TQueuedCommand {
    std::string file;
    std::int64_t cost = 0;
    Ref<IBaseMessage> message;
    // The player a kept command is for; none for the control's own.
    TPlayerControl* player = nullptr;
    TKept kind = TKept::Keep;
    // The stops counted when it was kept: automation's, switch-offs, its player's.
    std::uint64_t stops = 0;
    std::uint64_t offs = 0;
    std::uint64_t playerStops = 0;
    std::size_t textSize = 0;
    // For a NEXT: what was on air when it came.
    std::vector<Ref<IPlaylistItem>> onAir{};
};


struct TBasePlaybackControl::TFileQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TQueuedCommand> commands;
    // The thread runs a command taken from the queue.
    bool running = false;
    bool ending = false;
    // Set by the end: the running command stops at its next file look-up (LookupCancel), so
    // that the end need not wait for the rest of a long list; or, once the end has left the
    // thread behind in a file call, stays in it for good (LookupStay).
    std::atomic<int> lookup{LookupGoOn};
    // The running command is file work, which holds no lock and may be left behind.
    bool fileWork = false;
    // The thread has returned; or the end left it behind.
    bool finished = false;
    bool abandoned = false;
    // The running command's file work, counted by the end for a thread it leaves behind.
    std::string runningFile;
    std::int64_t runningCost = 0;
    // The kept commands' text.
    std::size_t keptText = 0;
    // A local file command was told that it waits, since the queue was last found idle.
    bool waitSaid = false;
    // The stops that passed the queue: automation's, switch-offs, and each player's.
    std::uint64_t stops = 0;
    std::uint64_t offs = 0;
    std::map<const TPlayerControl*, std::uint64_t> playerStops;
};

void TBasePlaybackControl::CreateFileQueue() {
    files_ = std::make_shared<TFileQueue>();
    OpenFileWork(Instance(), index_ + 1, this);
}

bool TBasePlaybackControl::QueueFileCommand(const std::string& text) {
    std::string word;
    std::string file;
    if (!IsFileCommand(text, word, file)) {
        return false;
    }
    // Weighed by its text: this runs on the message thread, and a file system may not answer.
    TFileCommand command{index_ + 1, text, FileCommandWeight(word)};
    if (!AcceptFileCommand(Instance(), command)) {
        Log(lcError, FormatTr("Too much file work is waiting for playlist %d; \"%s\" is not run", index_ + 1, text));
        return true;
    }
    if (command.cost > 0) {
        // The station's own source (a network client's was admitted, its cost given back as
        // negative) is told why its command does not act at once: once while the work lasts.
        bool say = false;
        {
            std::lock_guard lock(files_->mutex);
            const bool busy = files_->running || !files_->commands.empty();
            say = busy && !files_->waitSaid;
            files_->waitSaid = files_->waitSaid || busy;
        }
        if (say) {
            Log(lcInfo, FormatTr("Playlist %d is still reading files; \"%s\" waits for its turn", index_ + 1,
                                 text.substr(0, 200)));
        }
    }
    QueueCommand(TQueuedCommand{text, command.cost, nullptr, nullptr});
    return true;
}

bool TBasePlaybackControl::KeepInOrder(const Ref<IBaseMessage>& message, TPlayerControl* player) {
    const std::string text = message->GetDataCount() > 0 ? message->GetData(0).AsString() : std::string();
    const TKept kind = player ? PlayerCommandKind(text, player->GetCommandID()) : ControlCommandKind(text, index_ + 1);
    if (kind == TKept::Other) {
        // Another playlist's or player's: it does nothing here, and keeping it would only
        // let other clients fill this queue.
        return false;
    }
    TQueuedCommand command{{}, 0, message, player, kind};
    command.textSize = text.size();
    if (kind == TKept::Next) {
        // A NEXT kept behind file work skips what was on air when it was pressed, not what
        // plays by the time its turn comes.
        ReadScope<IUpdateObject> scope(*this);
        for (const auto& each : players_) {
            if (each->GetState() == psPlaying) {
                command.onAir.push_back(each->GetItem());
            }
        }
    }
    {
        std::lock_guard lock(files_->mutex);
        // The operator's stop passes the file work, and what was kept before it to start
        // playing again is dropped when its turn comes; what follows it still waits.
        if (kind == TKept::Stop || kind == TKept::Off) {
            ++(kind == TKept::Off ? files_->offs : player ? files_->playerStops[player] : files_->stops);
            return false;
        }
        if (files_->commands.empty() && !files_->running) {
            return false;
        }
        if (files_->commands.size() >= MaxKeptCommands || files_->keptText + text.size() > MaxKeptText) {
            Log(lcError, FormatTr("Too many commands are waiting for playlist %d; \"%s\" is not run", index_ + 1,
                                  text.substr(0, 200)));
            return true;
        }
        command.stops = files_->stops;
        command.offs = files_->offs;
        command.playerStops = player ? files_->playerStops[player] : 0;
    }
    // Should the queue run empty meanwhile, the command just runs on the file thread, still
    // after the ones before it.
    QueueCommand(std::move(command));
    return true;
}

bool TBasePlaybackControl::KeepOnWorker(const Ref<IBaseMessage>& message) {
    const bool event = message->GetMessageType() == "EVENTLIST_EVENT";
    if (!event && !IsCheckCommand(message)) {
        return false;
    }
    TQueuedCommand command{{}, 0, message, nullptr, TKept::Keep};
    {
        std::lock_guard lock(files_->mutex);
        // A due event always runs; a check past the bound is refused as any kept command.
        if (!event && files_->commands.size() >= MaxKeptCommands) {
            Log(lcError, FormatTr("Too many commands are waiting for playlist %d; \"%s\" is not run", index_ + 1,
                                  message->GetData(0).AsString()));
            return true;
        }
        command.stops = files_->stops;
        command.offs = files_->offs;
    }
    QueueCommand(std::move(command));
    return true;
}

bool TBasePlaybackControl::IsCheckCommand(const Ref<IBaseMessage>& message) {
    return message->GetMessageType() == "EXECUTE" && message->GetDataCount() > 0 &&
           message->GetData(0).AsString() == "PLAYLIST " + std::to_string(index_ + 1) + " CHECK";
}

void TBasePlaybackControl::RunCheck() {
    if (ErrorCheck()) {
        Log(lcInfo, Translate("No errors found."));
    } else {
        Log(lcError, Translate("Some items caused errors."));
    }
}

bool TBasePlaybackControl::Overtaken(const TQueuedCommand& command) {
    if (command.kind == TKept::Next && !command.onAir.empty() &&
        std::none_of(command.onAir.begin(), command.onAir.end(), [this](const Ref<IPlaylistItem>& item) {
            const int holder = PlayerIndexOf(item);
            return holder >= 0 && players_[static_cast<std::size_t>(holder)]->GetState() == psPlaying;
        })) {
        return true;
    }
    std::lock_guard lock(files_->mutex);
    const bool off = command.offs != files_->offs;
    switch (command.kind) {
    case TKept::SwitchOn:
        return off;
    case TKept::Start:
    case TKept::Next:
        return off || command.stops != files_->stops ||
               (command.player && command.playerStops != files_->playerStops[command.player]);
    default:
        return false;
    }
}

std::size_t TBasePlaybackControl::WaitingCommands() {
    std::lock_guard lock(files_->mutex);
    return files_->commands.size();
}

void TBasePlaybackControl::QueueCommand(TQueuedCommand command) {
    TFileQueue& files = *files_;
    {
        std::lock_guard lock(files.mutex);
        if (files.ending) {
            if (!command.file.empty()) {
                FinishFileCommand(Instance(), index_ + 1, command.cost);
            }
            return;
        }
        files.keptText += command.textSize;
        files.commands.push_back(std::move(command));
        // Waiting for idle sees a command until it has run.
        Instance()->GetMessageDispatcher()->AddWork(1);
        if (!fileThread_.joinable()) {
            StartFileThread();
        }
    }
    files.changed.notify_one();
}

void TBasePlaybackControl::StartFileThread() {
    // Holds the control only while a command runs: it may end meanwhile, and then on this
    // thread, which goes on with the queue alone and finds it ended.
    fileThread_ = std::thread([queue = files_, control = WeakRef<IPlaybackControl>(this), self = this,
                               instance = Instance(), number = index_ + 1] {
        SetThreadName(Format("Playlist %d files", number));
        SetLookupFlag(&queue->lookup);
        for (;;) {
            TQueuedCommand next;
            {
                std::unique_lock lock(queue->mutex);
                queue->running = false;
                if (queue->commands.empty()) {
                    queue->waitSaid = false;
                }
                queue->changed.wait(lock, [&] { return queue->ending || !queue->commands.empty(); });
                if (queue->ending) {
                    queue->finished = true;
                    lock.unlock();
                    queue->changed.notify_all();
                    return;
                }
                next = std::move(queue->commands.front());
                queue->commands.pop_front();
                queue->keptText -= next.textSize;
                queue->running = true;
                queue->runningFile = next.file;
                queue->runningCost = next.cost;
            }
            {
                Ref<IPlaybackControl> alive = control.Lock();
                if (alive) {
                    try {
                        self->RunQueuedCommand(next);
                    } catch (const ECancelled&) {
                        // The end called it off between two files; what it read is dropped.
                    }
                }
                // Left behind by the end, which counted this command: it touches nothing more,
                // and keeps the control it holds, which the end has ended all the same.
                if (std::unique_lock lock(queue->mutex); queue->abandoned) {
                    queue->lookup.store(LookupStay, std::memory_order_release);
                    lock.unlock();
                    CheckLookupFlag(); // stays there for good
                }
                next.message = nullptr;
                // Counted while the control is held: once this thread lets the last reference
                // go, the control ends here, this thread is detached and the instance may be
                // gone before it gets back to the queue, so it touches nothing but the queue.
                if (!next.file.empty()) {
                    FinishFileCommand(instance, number, next.cost);
                }
                instance->GetMessageDispatcher()->AddWork(-1);
            }
        }
    });
}

void TBasePlaybackControl::RunQueuedCommand(const TQueuedCommand& command) {
    // Only file work, run outside every lock, may be left behind by the end: a thread stuck in
    // it holds nothing the end waits for.
    struct TFileWork {
        TFileQueue& queue;
        explicit TFileWork(TFileQueue& files) : queue(files) { Set(true); }
        ~TFileWork() { Set(false); }
        void Set(bool on) {
            std::lock_guard lock(queue.mutex);
            queue.fileWork = on;
        }
    };
    try {
        auto run = [&] {
            if (command.player) {
                command.player->HandleCommandNow(command.message);
            } else if (command.message->GetMessageType() == "EVENTLIST_EVENT") {
                // Its actions may read files, lists, URLs or a database: outside the lock.
                if (command.message->GetDataCount() > 1) {
                    RunEvent(static_cast<TObjectID>(command.message->GetData(0).AsInt64()),
                             command.message->GetData(1).Is<bool>() && command.message->GetData(1).As<bool>());
                }
            } else if (IsCheckCommand(command.message)) {
                // Opens every item's file: outside the lock, which the players' messages wait on.
                const TFileWork work(*files_);
                RunCheck();
            } else {
                TPlaylist::HandleMessage(command.message);
            }
        };
        if (!command.file.empty()) {
            const TFileWork work(*files_);
            ExecuteFileCommand(command.file);
        } else if (command.kind == TKept::Start || command.kind == TKept::Next || command.kind == TKept::SwitchOn) {
            // Decided under the lock a stop takes too: a stop either comes after this start
            // and ends it, or came before and the start is dropped.
            UpdateScope update(*this);
            if (!Overtaken(command)) {
                run();
            }
            update.End();
        } else {
            run();
        }
    } catch (const ECancelled&) {
        throw;
    } catch (const EMessage& e) {
        CheckLookupFlag();
        ReportMessageError(Instance(), e.what(), command.message ? command.message->GetSender() : 0);
    } catch (const std::exception& e) {
        CheckLookupFlag();
        Log(lcError, e.what());
    }
}

void TBasePlaybackControl::EndFileCommands() {
    std::deque<TQueuedCommand> dropped;
    {
        std::lock_guard lock(files_->mutex);
        files_->ending = true;
        // A second end must not take a thread already left behind out of its stay.
        if (!files_->abandoned) {
            files_->lookup.store(LookupCancel, std::memory_order_release);
        }
        dropped.swap(files_->commands);
        files_->keptText = 0;
    }
    files_->changed.notify_all();
    // What the network service admitted for this control and has not come never will.
    CloseFileWork(Instance(), index_ + 1, this);
    // The end waits for the file thread at most this long before it leaves file work behind.
    constexpr auto FileThreadPatience = std::chrono::seconds(2);
    bool leftBehind = false;
    TQueuedCommand running;
    if (fileThread_.joinable()) {
        if (fileThread_.get_id() == std::this_thread::get_id()) {
            fileThread_.detach();
        } else {
            std::unique_lock lock(files_->mutex);
            // Called off, file work ends at its next look-up; one still in a file call after
            // this long is on a share that does not answer, and would hold the program's end.
            files_->changed.wait_for(lock, FileThreadPatience, [&] { return files_->finished; });
            if (!files_->finished && files_->fileWork) {
                files_->abandoned = true;
                files_->lookup.store(LookupStay, std::memory_order_release);
                leftBehind = true;
                running.file = files_->runningFile;
                running.cost = files_->runningCost;
                lock.unlock();
                fileThread_.detach();
                Log(lcWarning, FormatTr("Playlist %d ends with its file work left behind in a file call that does not return",
                                        index_ + 1));
            } else {
                // Not file work: it holds the playlist's lock or its players, and soon ends.
                lock.unlock();
                fileThread_.join();
            }
        }
    }
    if (leftBehind) {
        // Its command, which never comes back to be counted.
        dropped.push_front(std::move(running));
    }
    for (const TQueuedCommand& command : dropped) {
        if (!command.file.empty()) {
            FinishFileCommand(Instance(), index_ + 1, command.cost);
        }
    }
    if (!dropped.empty()) {
        Instance()->GetMessageDispatcher()->AddWork(-static_cast<int>(dropped.size()));
    }
    // The thread left behind holds the control: it ends here all the same, its threads and
    // players with it, before the instance goes.
    if (leftBehind && !ended_) {
        EndControl();
    }
}

bool TBasePlaybackControl::ExecuteFileCommand(const std::string& text) {
    std::string_view rest;
    if (!PlaylistCommandRest(text, index_ + 1, rest)) {
        return false;
    }
    std::string file;
    auto withFile = [&](std::string_view command) {
        std::string_view argument;
        if (!WordWithArgument(rest, command, argument)) {
            return false;
        }
        file = std::string(argument);
        return true;
    };
    // Reading a file (and the level analysis of each new item) takes as long as the disk and
    // the file make it: none of it runs under the playlist's lock, which the players wait on.
    // Once the end has called the work off, nothing more is said: the end may have left this
    // thread behind, and the instance may be gone by the time a late file call returns.
    auto Say = [this](TLogCategory category, const std::string& text) {
        CheckLookupFlag();
        Log(category, text);
    };
    if (withFile("LOAD")) {
        try {
            LoadFromFile(file);
            Say(lcInfo, FormatTr("Loaded %s", file));
        } catch (const ECancelled&) {
            throw;
        } catch (const std::exception& e) {
            Say(lcError, LoadFailureMessage(file, e.what()));
        }
    } else if (withFile("INSERT")) {
        try {
            Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylistFromFile(file);
            UpdateScope update(*this);
            InsertList(std::max(GetNextIndex(), 0), Ref<IBaseList>(list));
            update.End();
            Say(lcInfo, FormatTr("Inserted %s", file));
        } catch (const ECancelled&) {
            throw;
        } catch (const std::exception& e) {
            Say(lcError, FormatTr("Error inserting %s: %s", file, e.what()));
        }
    } else if (withFile("APPEND")) {
        try {
            Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylistFromFile(file);
            Append(Ref<IBaseList>(list));
            Say(lcInfo, FormatTr("Appended %s", file));
        } catch (const ECancelled&) {
            throw;
        } catch (const std::exception& e) {
            Say(lcError, FormatTr("Error appending %s: %s", file, e.what()));
        }
    } else if (const bool adding = withFile("ADDFILE"); adding || withFile("INSERTFILE")) {
        try {
            RequireFile(file);
            Ref<IPlaylistItem> item = Instance()->GetFactory()->CreatePlaylistItemFromFile(file, AllFileImportTasks);
            if (adding) {
                Add(Ref<IInterface>(item));
            } else {
                UpdateScope update(*this);
                Insert(std::max(GetNextIndex(), 0), Ref<IInterface>(item));
                update.End();
            }
            Say(lcInfo, adding ? FormatTr("Added %s", file) : FormatTr("Inserted %s", file));
        } catch (const ECancelled&) {
            throw;
        } catch (const std::exception& e) {
            Say(lcError, adding ? FormatTr("Error adding %s: %s", file, e.what())
                                : FormatTr("Error inserting %s: %s", file, e.what()));
        }
    } else {
        return false;
    }
    return true;
}

void TBasePlaybackControl::ExecuteCommandText(const std::string& text) {
    const std::string n = std::to_string(index_ + 1);

    // Not anchored at the start: peers send it inside longer texts.
    std::string word;
    if (FindAutomationWord(text, n, word)) {
        if (word == "ON") {
            SetAutomation(true);
        } else if (word == "OFF") {
            SetAutomation(false);
        } else if (word == "ON/OFF") {
            SetAutomation(!automation_);
        } else if (word == "PLAY") {
            AutomationPlay();
        } else if (word == "NEXT") {
            AutomationNext();
        } else if (word == "STOP") {
            AutomationStop();
        } else if (word == "BREAK") {
            AutomationBreak();
        }
        return;
    }

    const std::string prefix = "PLAYLIST " + n + " ";
    if (text.rfind(prefix, 0) == 0) {
        const std::string_view rest = std::string_view(text).substr(prefix.size());
        std::string_view name;
        std::string_view switchWord;
        if (rest.substr(0, 4) == "NEXT") {
            AssistNext();
        } else if (rest.substr(0, 4) == "SWAP") {
            // One-based player numbers; a number too long for any player reads as none.
            constexpr std::int64_t tooLarge = 1'000'000'000;
            std::size_t at = 4;
            std::int64_t first = 0;
            std::int64_t second = 0;
            const std::size_t afterSwap = SkipBlanks(rest, at);
            if (afterSwap > at && ReadNumber(rest, at = afterSwap, tooLarge, first)) {
                const std::size_t beforeSecond = at;
                at = SkipBlanks(rest, at);
                if (at > beforeSecond && ReadNumber(rest, at, tooLarge, second) && first > 0 && second > 0 &&
                    first < tooLarge && second < tooLarge) {
                    SwapPlayers(static_cast<int>(first - 1), static_cast<int>(second - 1));
                }
            }
        } else if (rest.starts_with("OPTION") && SplitOption(rest.substr(6), name, switchWord)) {
            const std::string wanted = UpperCase(name);
            // Automation itself cannot be allowed or forbidden by a command.
            for (int i = plcoAutomationSinglePlayer; i <= plcoLiveBacktiming; ++i) {
                const auto option = static_cast<TPlaybackControlOption>(i);
                if (UpperCase(PlaybackControlOptionToStr(option)) != wanted) {
                    continue;
                }
                TPlaybackControlOptions options = GetOptions();
                if (switchWord == "ON" || (switchWord == "ON/OFF" && !options.Contains(option))) {
                    options.Include(option);
                } else {
                    options.Exclude(option);
                }
                SetOptions(options);
                break;
            }
        } else if (rest == "CHECK") {
            RunCheck();
        } else {
            ExecuteFileCommand(text);
        }
        return;
    }

    // Compared as text: the command words are not read as patterns.
    if (text.rfind("ALL PLAYERS ", 0) == 0) {
        for (int i = pcNone; i <= pcPrevious; ++i) {
            const auto command = static_cast<TPlayerCommand>(i);
            if (text == "ALL PLAYERS " + PlayerCommandToText(command)) {
                for (const auto& player : players_) {
                    player->ExecutePlayerCommand(command);
                }
                return;
            }
        }
    }
}

void TBasePlaybackControl::RunEvent(TObjectID id, bool forced) {
    Ref<IEventList> events;
    {
        ReadScope<IUpdateObject> scope(*this);
        events = eventList_;
    }
    Ref<IEventListItem> event = events ? Query<IEventListItem>(events->FindByID(id)) : nullptr;
    if (!event) {
        return;
    }
    const bool automation = GetAutomation();
    if (forced || (automation && event->GetRunInAutomation()) || (!automation && event->GetRunInAssist())) {
        try {
            event->GetActionList()->Execute(index_, 0);
        } catch (const std::exception& e) {
            Log(lcError, e.what());
        }
    }
}

Ref<IEventList> TBasePlaybackControl::GetEventList() {
    return eventList_;
}

Ref<IXMLNode> TBasePlaybackControl::SaveAsXMLEx(const Ref<IXMLDocument>& iDocument) {
    ReadScope<IUpdateObject> scope(*this);
    Ref<IXMLElement> element = iDocument->CreateElement("PlaybackControl");
    element->AppendChild(SaveAsXML(iDocument));
    if (options_.Contains(plcoSaveEvents)) {
        element->AppendChild(eventList_->SaveAsXML(iDocument));
    }
    return Ref<IXMLNode>(element);
}

void TBasePlaybackControl::LoadFromXMLEx(const Ref<IXMLNode>& iXML) {
    TakeLoadedContent(ReadXMLEx(iXML));
}

TBasePlaybackControl::TLoadedContent TBasePlaybackControl::ReadXMLEx(const Ref<IXMLNode>& iXML) {
    TLoadedContent content;
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        // A later element of the same name replaces an earlier one, as loading each in turn did.
        if (child->GetNodeName() == "Playlist") {
            content.playlist = NewPlaylist(Instance());
            content.playlist->LoadFromXML(child);
        } else if (child->GetNodeName() == "EventList") {
            content.events = Query<IPersistentList>(eventList_->CreateEmpty());
            content.events->LoadFromXML(child);
        }
    }
    return content;
}

void TBasePlaybackControl::TakeLoadedContent(TLoadedContent content) {
    // The loaded list has no base time of its own: the control keeps its own. Set before this
    // control is locked, so the two list locks are never held together.
    if (content.playlist) {
        content.playlist->SetBaseTime(GetBaseTime());
    }
    UpdateScope update(*this);
    if (content.playlist) {
        TakeLoadedPlaylist(std::move(content.playlist));
    }
    if (content.events) {
        // The events leave the loaded list first (each gets a lock of its own again), then
        // replace this control's, as an event list file is taken over.
        const std::vector<Ref<IInterface>> events = TBaseList::ItemsOf(Ref<IBaseList>(content.events));
        UpdateScope source(*content.events);
        for (int i = content.events->GetCount() - 1; i >= 0; --i) {
            content.events->Delete(i);
        }
        source.End();
        UpdateScope target(*eventList_);
        eventList_->Clear();
        for (const Ref<IInterface>& event : events) {
            eventList_->Add(event);
        }
        target.End();
    }
    update.End();
}

} // namespace ondavera
