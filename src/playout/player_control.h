#pragma once

#include "core/object/shared_types.h"
#include "core/object/update_object.h"
#include "core/services/audio_device_intf.h"
#include "core/services/player_control_intf.h"
#include "core/text/datetime.h"
#include "core/text/time_value.h"
#include "core/text/utils.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/playlist_item.h"
#include "playlist/sources/audio_source.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondavera {

class IConfiguration;
class TPlayerControl;

// The cue item every player adds to the cue data of its sources where the item is about to
// end; only its kind matters.
class TEOFWarningCueDataItem final : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
public:
    explicit TEOFWarningCueDataItem(IInstanceData* instance) : TBaseCueDataItem(instance) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEOFWarningCueDataItem)
};

// {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause,
// poUseInAutomation, poHistoryOnClose, poLogging, poIndependentPFLEndMon}.
inline constexpr TPlayerControlOptions DefaultPlayerControlOptions{0x258F1};
// Every option: the players of a playlist let command texts change them all.
inline constexpr TPlayerControlOptions AllPlayerControlOptions{(1u << (poResetHook + 1)) - 1};

using TPlayerCommandEvent = std::function<void(TPlayerControl* sender, TPlayerCommand command)>;
using TPlayerCanOpenEvent = std::function<void(TPlayerControl* sender, const Ref<IPlaylistItem>& item, bool& accept)>;
using TPlayerOpenEvent = std::function<void(TPlayerControl* sender, const Ref<IPlaylistItem>& item)>;

// The clock correction that makes the clock read `fixedTime` (a time of day) when it reads
// `now`: the difference of the two times of day, brought into (-12 h, +12 h] so that an
// item fixed just before midnight and started just after it moves the clock by seconds,
// not by a day.
TDateTime TimeCorrectionFor(TDateTime fixedTime, TDateTime now);

// One player: at most one item, its source on the playback output and a second source on
// the pre-listen output. Its public commands go to its owner through the owner events; the
// owner answers with the inner operations (DoOpen, DoStart ...), which run inside an update
// of the player. Freed by its owner (not reference counted).
//
// Threads: the message handler runs on the dispatcher thread under the player's lock;
// owners call the inner operations from any thread. An asynchronous open builds the source
// on a short thread of its own that touches only its build record.
class TPlayerControl : public TUpdateObject, public virtual IPlayerControl {
public:
    TPlayerControl(IInstanceData* instance, int index);
    ~TPlayerControl() override;

    bool IsRefCounted() const override { return false; }
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // IPlayerControl, each read under the lock.
    TPlayerState GetState() override;
    TTimeValue GetPosition() override;
    TDateTime GetPlaybackStartTime() override;
    TTimeValue GetPlaybackStartPos() override;

    Ref<IPlaylistItem> GetItem() override;
    std::string GetCaption() override;
    void SetCaption(const std::string& iValue) override;
    TColor GetColor() override;
    void SetColor(TColor iValue) override;
    bool GetPFL() override;
    void SetPFL(bool iValue) override;
    bool GetIsNext() override;
    void SetIsNext(bool iValue) override;
    bool GetAutoFadeOut() override;
    void SetAutoFadeOut(bool iValue) override;
    bool GetHookMode() override;
    int GetIndex() override;
    int GetPlaybackControlIndex() override = 0;
    std::string GetCommandID() override;
    TPlayerType GetPlayerType();
    Ref<IAudioSource> GetSource() override;
    // Builds the pre-listen source first when there is an item and none yet; a failure
    // raises "Error opening PFL source: %s".
    Ref<IAudioSource> GetPFLSource() override;
    TTimeValue GetEOFWarning() override;
    void SetEOFWarning(TTimeValue iValue) override;
    TTimeValue GetEndMonDuration() override;
    void SetEndMonDuration(TTimeValue iValue) override;
    TTimeValue GetDefaultFadeDuration() override;
    void SetDefaultFadeDuration(TTimeValue iValue) override;
    std::uint8_t GetVolume() override;
    void SetVolume(std::uint8_t iValue) override;
    TPlayerControlOptions GetOptions() override;
    void SetOptions(TPlayerControlOptions iValue) override;
    TPlayerControlOptions GetRuntimeOptions();
    bool IsAfterStartNext() override;
    std::string GetErrorMessage() override;
    // The source position minus the start position, for cueable items; 0 otherwise.
    TTimeValue GetPlayedDuration();

    void Open(const Ref<IPlaylistItem>& iItem) override;
    void Close() override;
    void ReleaseItem() override;
    void Start() override;
    void Stop() override;
    void Pause() override;
    void Reset() override;
    // Fades at once, without the owner.
    void FadeOut() override;
    void CanOpen(const Ref<IPlaylistItem>& iItem, bool& Accept) override;
    // Resolves the toggles by the state and hands the plain command to the owner.
    void ExecutePlayerCommand(TPlayerCommand iCommand) override;
    // The command texts addressed to this player's command ID.
    virtual void ExecuteCommandString(const std::string& text);

    // Owner events; set before the player is used.
    // A command text for the player: true when the owner keeps it to hand back later, in
    // order behind the commands it still runs, through HandleCommandNow.
    std::function<bool(const Ref<IBaseMessage>& message)> OnCommandText;
    TPlayerCommandEvent OnCommand;
    TPlayerCanOpenEvent OnCanOpen;
    TPlayerOpenEvent OnOpen;

    // A command message the owner kept: handled at once.
    void HandleCommandNow(const Ref<IBaseMessage>& message) { TUpdateObject::HandleMessage(message); }
    void HandleMessage(const Ref<IBaseMessage>& message) override;

    // Inner operations for owners; each inside one update of the player.
    void DoOpen(const Ref<IPlaylistItem>& item, bool async);
    // Opens the first of `items` that opens, in order, on a build thread: one thread and one
    // ready message for a run of files that fail (a skip over missing files). The thread stops
    // trying at the first that opens, at the last, or once `budget` has passed after a failure;
    // the player then holds the last it tried, loaded or in error, and the ones that failed
    // before it wait in TakeFailedOpens.
    void DoOpenFirst(const std::vector<Ref<IPlaylistItem>>& items, std::chrono::milliseconds budget);
    // The items the last build tried before the one the player holds and could not open, with
    // the reasons, in order; emptied by the call and by closing.
    std::vector<std::pair<Ref<IPlaylistItem>, std::string>> TakeFailedOpens();
    void DoClose();
    void DoStart();
    void DoStop();
    void DoPause();
    void DoReset();
    void DoFadeOut(bool manual);
    void DoSetPFL(bool value);

    // The position a start goes to: hook-in in hook mode when it is set, else cue-in.
    TTimeValue GetStartPosition(bool hookMode);

protected:
    virtual void SetState(TPlayerState state);
    virtual void SourceEnded(const Ref<IAudioSource>& source);
    virtual void SourceFadeEnded(const Ref<IAudioSource>& source);
    virtual void CuePositionReached(const Ref<IAudioSource>& source, TCuePositionType position);
    virtual void PFLCuePositionReached(const Ref<IAudioSource>& source, TCuePositionType position);
    virtual Ref<IAudioDevice> GetDevice(bool pfl) = 0;
    virtual Ref<IAudioDeviceList> GetRegionDevices(bool pfl) = 0;

    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void NotifyChanges() override;

    // Under the lock: whether `source` is the pre-listen source (none is built for the asking).
    bool IsPFLSource(const Ref<IAudioSource>& source) const;

    // For subclasses while they are set up.
    void SetHostQueue(TMessageQueue& host) { hostQueue_ = &host; }
    void SetPlayerType(TPlayerType value) { playerType_ = value; }
    void SetPlaybackControlIndexField(int value) { playbackControlIndex_ = value; }
    void SetCommandID(const std::string& value) { commandID_ = value; }
    void SetRuntimeOptions(TPlayerControlOptions value) { runtimeOptions_ = value; }
    // EOFWarning (seconds) from `warningSection`, EndMonDuration and FadeOutDuration
    // (milliseconds) from section "Options" of the main category.
    void ReadCommonSettings(IConfiguration& config, const std::string& warningSection);
    int PlaybackControlIndexField() const { return playbackControlIndex_; }
    // The stored settings, taken in without change messages (the player is not shown yet).
    void SetInitialSettings(TTimeValue eofWarning, TTimeValue endMonDuration, TTimeValue defaultFadeDuration) {
        eofWarning_ = eofWarning;
        endMonDuration_ = endMonDuration;
        defaultFadeDuration_ = defaultFadeDuration;
    }
    void SetInitialLook(const std::string& caption, TColor color, TPlayerControlOptions options) {
        caption_ = caption;
        color_ = color;
        options_ = options;
    }

private:
    struct TBuild;

    TMessageQueue* hostQueue_ = nullptr;

    // A message with the player's three identifying parameters first.
    void Post(const std::string& type, TVariantArray extra = {});
    void AttachSource(const Ref<IAudioSource>& source);
    void ApplyItemSettings();
    void ReleaseSource();
    void ReleasePFLSource();
    void Unload();
    void CompleteBuild(std::uint64_t generation);
    // The played duration when the source has stopped by itself at `end` (its end of file, the
    // end of a fade or the cue-out point); the live position while it still plays.
    TTimeValue PlayedUntil(TTimeValue end);
    // The played duration a stop reports: the live position while the source sounds, else
    // where it stopped by itself (a stopped source of the audio engine reads position 0).
    TTimeValue PlayedSoFar();
    void JoinBuild(const std::shared_ptr<TBuild>& build);
    bool IsCueableItem() const;
    Ref<ICueableAudioSource> Cueable() const;
    // Hands the loop of poLoopAudio to a source that repeats on the very frame; others restart.
    void UpdateAudioLoop();
    // The source among the source and the PFL source with that object ID.
    Ref<IAudioSource> SourceByID(TObjectID id) const;

    TPlayerType playerType_ = ptOrdinaryPlayer;
    int playbackControlIndex_ = -1;
    int index_;
    std::string commandID_;
    std::string caption_;
    TColor color_ = 255;
    TPlayerState state_ = psEmpty;
    Ref<IAudioSource> source_;
    Ref<IAudioSource> pflSource_;
    Ref<IPlaylistItem> item_;
    TTimeValue eofWarning_ = TTimeValue(10 * TimeValuesPerSecond);
    TTimeValue endMonDuration_ = TTimeValue(10 * TimeValuesPerSecond);
    bool isNext_ = false;
    std::uint8_t volume_ = 100;
    bool pfl_ = false;
    TPlayerControlOptions options_ = DefaultPlayerControlOptions;
    TPlayerControlOptions runtimeOptions_;
    std::string errorMessage_;
    Ref<ICueDataItem> eofWarningItem_;
    bool autoFadeOut_ = false;
    TTimeValue defaultFadeDuration_ = TTimeValue(5 * TimeValuesPerSecond);
    bool hookModeActive_ = false;
    bool afterStartNext_ = false;
    TDateTime playbackStartTime_{};
    TTimeValue playbackStartPos_{0};
    // Where the source stood when it stopped sounding by itself: a stopped source of the
    // audio engine reads position 0, so the end of a fade and a stop at the cue-out point are
    // kept here for the played duration the stop reports. -1: none.
    TTimeValue fadeEndPosition_{-1};
    TTimeValue cueStopPosition_{-1};

    // Asynchronous opens. Each build has a generation; only the build of the current
    // generation may attach its source, and every build thread is joined: on its own ready
    // message, or when the player goes.
    std::uint64_t buildGeneration_ = 0;
    std::vector<std::shared_ptr<TBuild>> builds_;
    std::vector<std::pair<Ref<IPlaylistItem>, std::string>> failedOpens_;
};

} // namespace ondavera
