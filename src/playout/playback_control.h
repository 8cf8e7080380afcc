#pragma once

#include "core/object/shared_types.h"
#include "core/object/simple_thread.h"
#include "playlist/actions/event_list.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"
#include "playout/player_control.h"
#include "playout/source_liquidator.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondavera {

class IAudioDevice;

// {plcoAllowAutomation, plcoCleanUpHistory, plcoCleanUpHistoryTop, plcoAutoSaveEvents,
// plcoUseRecycleBin, plcoHandleFixedTime}.
inline constexpr TPlaybackControlOptions DefaultPlaybackControlOptions{0x1CD};

// Bits of "PLAYBACKCONTROL_CHANGE".
inline constexpr std::uint32_t pcdAutomation = 1;
inline constexpr std::uint32_t pcdAutomationPlaying = 2;
inline constexpr std::uint32_t pcdBacktiming = 8;
inline constexpr std::uint32_t pcdOptions = 64;

// One playlist with its players. The playback control is the playlist itself: every edit
// passes through the list hooks, which keep the players in step with the list, and every
// update that changed something ends with the rules (automation or assist) under the lock
// that the list, its items and its players share.
//
// Threads: its own message thread (the players' changes), the window thread and any thread
// that edits the list; all of them inside BeginUpdate/EndUpdate. The rules run on whichever
// thread ends the outermost update. Players are freed outside that lock (a player waits for
// its build thread, which may read the item under it).
class TBasePlaybackControl : public TPlaylist, public virtual IPlaybackControl {
public:
    TBasePlaybackControl(IInstanceData* instance, int index);
    ~TBasePlaybackControl() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    int GetIndex() override { return index_; }
    int GetPlayerCount() override;
    // A range error outside 0 .. count - 1.
    TPlayerControl* GetPlayer(int iIndex) override;
    // The first player holding the item; -1 when none does.
    int GetPlayerOfItem(const Ref<IPlaylistItem>& iItem) override;
    bool GetAutomation() override;
    void SetAutomation(bool iValue) override;
    // Some player plays and has not passed its start-next point.
    bool IsPlaying() override;
    // Loads the next playable item into an empty player; false when it loaded nothing.
    bool PlayerAutoLoad(int iPlayer, bool iAsync) override;
    void AutomationPlay() override;
    void AutomationStop() override;
    void AutomationNext() override;
    void AutomationBreak() override;
    // Assist mode: starts the loaded item first in the list and fades the others out.
    void AssistNext() override;
    // Automation: flags the unplayed items above `iItem` as played (where their players let
    // them go) and, hard, fades out what plays and starts `iItem` at once; soft, `iItem`
    // follows the playing item. "AutomationJump: Invalid item" for an item not in the list.
    void AutomationJump(const Ref<IPlaylistItem>& iItem) override;
    void AutomationJumpSoft(const Ref<IPlaylistItem>& iItem) override;
    Ref<IEventList> GetEventList() override;
    // The "PlaybackControl" element of a desktop: the playlist, and the event list with
    // plcoSaveEvents.
    Ref<IXMLNode> SaveAsXMLEx(const Ref<IXMLDocument>& iDocument) override;
    // Read in full before anything changes: an element that fails leaves the playlist and
    // the event list as they were.
    void LoadFromXMLEx(const Ref<IXMLNode>& iXML) override;
    // What a "PlaybackControl" element holds, read without touching this control (the
    // lists stay empty for what the element lacks), and its taking over in one update.
    struct TLoadedContent {
        Ref<IPlaylist> playlist;
        Ref<IPersistentList> events;
    };
    TLoadedContent ReadXMLEx(const Ref<IXMLNode>& iXML);
    void TakeLoadedContent(TLoadedContent content);
    void SwapPlayers(int iPlayer1, int iPlayer2) override;
    // Plays the item on `iDevice` without a player; the liquidator lets the source go when it
    // has ended.
    void PlayItemDetached(const Ref<IPlaylistItem>& iItem, const Ref<IAudioDevice>& iDevice) override;
    bool GetAutomationPlaying() override;
    int GetMaxHistoryCount() override;
    void SetMaxHistoryCount(int iValue) override;
    // Milliseconds, although typed as a time value: convert before using it as a duration.
    TTimeValue GetDefaultFadeDuration() override;
    void SetDefaultFadeDuration(TTimeValue iValue) override;
    TTimeValue GetRemainingDuration() override;
    TPlaybackControlOptions GetOptions() override;
    void SetOptions(TPlaybackControlOptions iValue) override;
    int GetNextIndex() override;
    void MoveToHistory(const Ref<IPlaylistItem>& iItem) override;
    void RecycleFromHistory(const Ref<IPlaylistItem>& iItem) override;
    TSourceLiquidator& Liquidator() { return *liquidator_; }

    Ref<IPlayerControl> GetItemPlayer(const Ref<IPlaylistItem>& item) override;

    // Ends the file thread; the commands still waiting are not run. A command running stops at
    // its next file look-up, and file work still in a file call after a brief wait (a share
    // that does not answer) is left behind: the control then ends here, and the thread never
    // comes back to it. The engine calls it before it lets the control go, so that the control
    // never ends on the file thread while the instance is taken down.
    void EndFileCommands();
    // The commands kept behind file work, waiting to run.
    std::size_t WaitingCommands();

protected:
    // Empty copies of the playback control are plain temporary playlists.
    Ref<IInterface> CreateOfSameClass() override;
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void HandleMessage(const Ref<IBaseMessage>& message) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void GetChanged(bool& changed) override;
    void NotifyChanges() override;
    // The rules.
    void DoUpdate() override;

    void BeforeInsert(const Ref<IInterface>& item, int index) override;
    void AfterInsert(const Ref<IInterface>& item, int index) override;
    void BeforeDelete(int index, bool fromClear, bool& allow) override;
    void AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) override;
    void BeforeMove(const Ref<IInterface>& item, int oldIndex, int newIndex) override;

    // For the concrete class while it is set up: the players (owned from here on), and the
    // stored settings.
    void AddPlayer(Owned<TPlayerControl> player);
    void SetInitialSettings(TPlaybackControlOptions options, int maxHistoryCount,
                            std::int64_t fadeDurationMs);

    // Owner events of the players.
    void OnPlayerCommand(TPlayerControl* player, TPlayerCommand command);
    void OnPlayerCanOpen(TPlayerControl* player, const Ref<IPlaylistItem>& item, bool& accept);
    void OnPlayerOpen(TPlayerControl* player, const Ref<IPlaylistItem>& item);

private:
    // STOP and NEXT: fade out what plays; automation goes on playing only after NEXT.
    void FadeOutPlaying(bool keepPlaying);
    // All below run under the lock.
    void Process();
    bool CleanUpRule();
    // Logs and flags as played the items a player's last load tried and could not open.
    bool SkipFailedOpens();
    // An edit of the list between index `low` and `high` that reaches into the items a load
    // under way may still try gives that load up: the rules load again in list order.
    void GiveUpOpenRun(int low, int high);
    // `first` and the items after it that a load may try in its place, in list order.
    std::vector<Ref<IPlaylistItem>> OpenRun(const Ref<IPlaylistItem>& first);
    bool StartRule();
    void LoadStep();
    void LoadRule();
    bool HistoryCleanUp();
    void AssistRule();
    bool LinkStep(TPlayerControl& player);
    bool LinkRule();
    bool AssistAutoLoadRule();
    bool NonPlayableCleanUp();
    // The first item after `index` that is not played and is playable; none when there is none.
    Ref<IPlaylistItem> NextPlayableAfter(int index);
    // What the rules read of the list besides the players: its edits and its items' changes.
    // While it stays the same, a rule that looked at the whole list need not look again.
    struct TListState {
        std::uint64_t edits = 0;
        std::uint64_t itemChanges = 0;
        bool operator==(const TListState&) const = default;
    };
    TListState ListState() const { return {listEdits_, PlaylistItemChangeCount()}; }
    // The players' items and states, for the same purpose.
    std::vector<std::pair<const void*, TPlayerState>> PlayersState() const;
    void Jump(const Ref<IPlaylistItem>& item, bool soft);
    // One pass of the update thread: fixed times, the change of date, live backtiming.
    void UpdatePass();
    void ExecuteCommandText(const std::string& text);
    // The commands that read a file ("PLAYLIST n LOAD", "INSERT", "APPEND", "ADDFILE",
    // "INSERTFILE"): false, and nothing done, for any other text.
    bool ExecuteFileCommand(const std::string& text);
    // Whether `text` is one of those commands for this playlist: its command word and file.
    bool IsFileCommand(const std::string& text, std::string& word, std::string& file);
    // Queues a file command for the file thread, which reads and analyses files apart from
    // the playlist's own thread; past the bound of waiting file work it is refused, and the log
    // says so. False, and nothing queued, for any other text.
    bool QueueFileCommand(const std::string& text);
    // Message thread: while file work waits or runs, a later command for the control or for
    // one of its players (`player`) is queued behind it, up to a bound; false when nothing
    // waits, for another playlist's commands, and for a stop, which passes the queue and drops
    // the starts kept before it.
    bool KeepInOrder(const Ref<IBaseMessage>& message, TPlayerControl* player);
    struct TQueuedCommand;
    void QueueCommand(TQueuedCommand command);
    // What the control's end does, once: on its last reference going, or at the program's
    // end while a file thread left behind still holds it.
    void EndControl();
    // Under the queue's lock.
    void StartFileThread();
    void CreateFileQueue();
    void RunQueuedCommand(const TQueuedCommand& command);
    // Message thread: a check of the items' files, or a due event, runs on the file thread,
    // in order behind what waits there; false for any other message.
    bool KeepOnWorker(const Ref<IBaseMessage>& message);
    bool IsCheckCommand(const Ref<IBaseMessage>& message);
    void RunCheck();
    // Under the lock: a kept start that a stop or switch-off came after, or a NEXT whose item
    // on air when it came has ended.
    bool Overtaken(const TQueuedCommand& command);
    void RunEvent(TObjectID id, bool forced);
    void Log(TLogCategory category, const std::string& text);
    void Backtiming();
    void MarkNextPlayer();
    void RecyclePending();
    void FadeOutAll(const Ref<IPlaylistItem>& item);
    int ChoosePlayer();
    Ref<IPlaylistItem> FindNextItem(bool checkLink, bool includeHistory, TPlaylistItemOptions excluded,
                                    TPlaylistItemOptions required, TPlaylistItemCapabilities capabilities,
                                    int from = 0);
    // Counts an item skipped by the automation rules; false once this pass may skip no more.
    bool Skipped();
    // The item filters of players that load special items only, or none.
    void SpecialFilters(TPlayerControl& player, TPlaylistItemOptions& excluded,
                        TPlaylistItemOptions& required);
    bool IsPlayingLocked() const;
    bool AnyPlayerWith(TPlayerControlOption option) const;
    int PlayerIndexOf(const Ref<IPlaylistItem>& item) const;
    int ItemIndex(const Ref<IPlaylistItem>& item);
    void CheckPlayerIndex(int index) const;
    void LogSkipped(const Ref<IPlaylistItem>& item, const std::string& error);
    void PostIndexMessage(const char* type);

    int index_;
    std::vector<Owned<TPlayerControl>> players_;
    std::unique_ptr<TSourceLiquidator> liquidator_;
    bool automation_ = false;
    bool automationPlaying_ = false;
    TPlaybackControlOptions options_ = DefaultPlaybackControlOptions;
    bool playlistEmptyReported_ = false;
    int maxHistoryCount_ = 0;
    std::int64_t defaultFadeDuration_ = 0;
    int singlePlayerIndex_ = -1;
    // What the automation rules may still skip in this pass (below 0: spent), until when, the
    // items skipped since an item last started, and whether one started since automation's play.
    int skipsLeft_ = 0;
    std::chrono::steady_clock::time_point skipUntil_;
    // A pass spent its skips and asked for the next by a message of its own (when), and that
    // message came: only its pass skips on.
    bool skipAsked_ = false;
    std::chrono::steady_clock::time_point skipAskedAt_;
    bool skipTurn_ = false;
    // The last pass that skipped a failed load started the next: the skip goes on when its
    // result comes, in the pass that sets off.
    bool loadSkipping_ = false;
    // The items the automation's load under way tries in turn, the one its player holds first.
    std::vector<Ref<IPlaylistItem>> openRun_;
    // When the last pass worked out the list's times: a skip does so once a second at most.
    std::chrono::steady_clock::time_point backtimedAt_;
    // Every item before this index is played: kept from one pass of a skip to the next, so that
    // each skipped item costs the rules one step, not a walk from the top of the list; an edit
    // of the list, and every pass but the one a skip asked for, start from the top again.
    int scanFrom_ = 0;
    int skippedRun_ = 0;
    bool startedSincePlay_ = false;
    std::uint32_t changeDetails_ = 0;
    // Deleted items on their way to the recycle bin at the end of the rules.
    std::vector<Ref<IPlaylistItem>> pendingRecycle_;
    // The items that were linked at the last run of the link rule.
    std::vector<Ref<IPlaylistItem>> linkedItems_;
    // Counts the list's inserts, deletes and moves.
    std::uint64_t listEdits_ = 0;
    // The list as the link rule last left it: unchanged since, the rule has nothing to do.
    std::optional<TListState> linkedState_;
    // The last search of the next item and what it found, with all that it depends on: a pass
    // in which nothing changed finds the same without a walk over the list.
    struct TFoundNext {
        TListState list;
        std::vector<std::pair<const void*, TPlayerState>> players;
        bool checkLink = false;
        bool includeHistory = false;
        std::uint32_t excluded = 0;
        std::uint32_t required = 0;
        std::uint32_t capabilities = 0;
        int from = 0;
        Ref<IPlaylistItem> item;
    };
    std::optional<TFoundNext> foundNext_;
    // What the last timing pass worked from: within a second, a pass with nothing changed
    // leaves the times as they are.
    struct TTimedState {
        TListState list;
        std::vector<std::pair<const void*, TPlayerState>> players;
        std::uint32_t options = 0;
        double baseTime = 0.0;
        // Fixed times are placed on the day the pass runs.
        double day = 0.0;
    };
    std::optional<TTimedState> timedState_;
    Ref<IEventList> eventList_;
    // The update thread's own: the clock time of its previous pass and its pass counter.
    TDateTime lastUpdateTime_{0.0};
    int passCounter_ = 0;
    // The playing items the last timing pass counted, with their players' positions then:
    // between passes the remaining duration counts down by what they have played since.
    struct TCountedPlay {
        std::size_t player;
        Ref<IPlaylistItem> item;
        TTimeValue position;
    };
    std::vector<TCountedPlay> countedPlays_;
    std::unique_ptr<TSimpleThread> updateThread_;
    // The file thread's queue, shared with it: the control may end on that thread.
    struct TFileQueue;
    std::shared_ptr<TFileQueue> files_;
    std::thread fileThread_;
    // EndControl has run.
    bool ended_ = false;
};

// The playback control the engine creates: reads its settings (category "Ondavera", section
// "Playlist<index>" and "Options") and creates its ordinary players.
class TPlaybackControl final : public TBasePlaybackControl {
public:
    TPlaybackControl(IInstanceData* instance, int index);

    void AfterConstruction() override;

private:
    int playerCount_ = 2;
};

} // namespace ondavera
