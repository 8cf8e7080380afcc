#pragma once

#include "core/object/exceptions.h"
#include "core/services/audio_device_intf.h"
#include "core/services/audio_device_list.h"
#include "core/settings/ini_configuration.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/file_item.h"
#include "playlist/sources/audio_source.h"
#include "playout/ordinary_player_control.h"
#include "remote/remote_controller.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <atomic>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera::test {

inline TTimeValue Ms(std::int64_t ms) {
    return TTimeValue{ms * 10000};
}

// A cueable source whose time line the test moves. It reports its end, the end of a fade and
// the cue items it passes through its own queue, exactly as the audio engine's sources do.
class TFakeCueableSource final : public TBaseAudioSource,
                                 public virtual ICueableAudioSource,
                                 public virtual IAmplifyable {
public:
    TFakeCueableSource(IInstanceData* instance, Ref<IPlaylistItem> item, TTimeValue duration, std::string output)
        : TBaseAudioSource(instance, std::move(item)), duration_(duration), output_(std::move(output)) {}

    std::uint8_t GetVolume() override { return volume_; }
    void SetVolume(std::uint8_t iValue) override { volume_ = iValue; }
    float GetAmplification() override { return amplification_; }
    void SetAmplification(float iValue) override { amplification_ = iValue; }
    TTimeValue GetDuration() override { return duration_; }
    TTimeValue GetPosition() override {
        if (endFadeAtNextPositionRead.exchange(false)) {
            ReachEndOfFade();
        }
        return GetLocked(position_);
    }
    void SetPosition(TTimeValue iValue) override {
        UpdateScope update(*this);
        position_ = iValue;
        update.End();
    }
    void SetCueData(const Ref<ICueData>& iValue) override { TBaseAudioSource::SetCueData(iValue); }

    // Plays on to `position`, reporting every cue item passed on the way, and the end when
    // the position reaches the duration.
    void PlayTo(TTimeValue position);
    // The end of a fade, as the engine reports it.
    void ReachEndOfFade() {
        UpdateScope update(*this);
        SignalEndOfFade();
        update.End();
    }
    // The position of the end-of-file warning in the cue data the player handed over.
    TTimeValue WarningPosition();
    const std::string& Output() const { return output_; }
    // "Start", "Pause", "Stop", "FadeOut <ms>" in order.
    std::vector<std::string> Calls();
    std::uint8_t volumeAtStart = 0;
    // The engine's sources rewind when they stop, at a fade's end too.
    bool rewindOnStop = false;
    // The fade ends just as the position is next read, as the engine's thread may end it
    // between two reads of the player.
    std::atomic<bool> endFadeAtNextPositionRead{false};

protected:
    void DoStart() override;
    void DoPause() override { Record("Pause"); }
    void DoStop() override {
        Record("Stop");
        if (rewindOnStop) {
            position_ = TTimeValue{0};
        }
    }
    void DoFadeOut(TTimeValue duration) override;

private:
    void Record(std::string call);

    TTimeValue duration_;
    TTimeValue position_{0};
    std::uint8_t volume_ = 100;
    float amplification_ = 0;
    std::string output_;
    std::mutex callsMutex_;
    std::vector<std::string> calls_;
};

// A sound output that builds fake sources of a fixed duration; it can fail, and it can hold
// builds at a gate until the test opens it.
class TFakeDevice final : public TInstanceObject, public virtual IAudioDevice {
public:
    TFakeDevice(IInstanceData* instance, std::string name) : TInstanceObject(instance), name_(std::move(name)) {}

    std::string GetID() override { return name_; }
    std::string GetDisplayName() override { return name_; }
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string&) override {
        return Build(iItem);
    }
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem, const std::string&) override {
        return Build(iItem);
    }
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string&) override {
        return Build(iItem);
    }
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem, const Ref<IOndaveraStream>&) override {
        return Build(iItem);
    }

    // Builds wait until OpenGate(); BuildsWaiting() tells how many do.
    void CloseGate();
    void OpenGate();
    // Returns once `count` builds wait at the closed gate.
    void AwaitWaitingBuilds(int count);

    TTimeValue duration = Ms(10000);
    std::string failure;
    // Builds of this file name fail with "No such file" (empty: none).
    std::string failingFile;
    // Called at each build that fails so, before it does, on the building thread: a slow look-up
    // of a missing file, or what a test does meanwhile.
    std::function<void()> onFailingBuild;
    Ref<TFakeCueableSource> lastSource;

private:
    Ref<IAudioSource> Build(const Ref<IPlaylistItem>& item);

    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool gateClosed_ = false;
    int waiting_ = 0;
};

// The assignment of the tests: the playback output and the pre-listen output; records the
// keys it is asked for as "type parent index region pfl".
class TFakeDeviceConfig final : public TInstanceObject, public virtual IAudioDeviceConfig {
public:
    TFakeDeviceConfig(IInstanceData* instance, Ref<TFakeDevice> playback, Ref<TFakeDevice> pfl)
        : TInstanceObject(instance), playback_(std::move(playback)), pfl_(std::move(pfl)) {}

    Ref<IAudioDevice> GetDevice(TPlayerType, int, int, int, bool iPFL) override {
        return Ref<IAudioDevice>(iPFL ? pfl_ : playback_);
    }
    void SetDevice(TPlayerType, int, int, int, bool, const Ref<IAudioDevice>&) override {}
    Ref<IAudioDevice> BuildDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                  bool iPFL) override;
    Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType, int, int, bool) override {
        return Ref<IAudioDeviceList>(MakeRef<TAudioDeviceList>(Instance()));
    }
    void LoadConfig() override {}
    void SaveConfig() override {}

    std::vector<std::string> Keys();

private:
    Ref<TFakeDevice> playback_;
    Ref<TFakeDevice> pfl_;
    std::mutex mutex_;
    std::vector<std::string> keys_;
};

// The service instance with a remote controller.
class TPlayerInstance final : public TServiceInstance {
public:
    Ref<IRemoteController> GetRemoteController() override { return remote; }
    Ref<IPlaylist> GetRecycleBin() override { return recycleBin; }
    Ref<IStrings> GetSupportedFileExtensions() override { return extensions; }
    Ref<IRemoteController> remote;
    Ref<IPlaylist> recycleBin;
    Ref<IStrings> extensions;
};

// A manual clock, settings in a temporary folder, a remote controller, the two fake outputs
// and a recorder of what the player posts.
class PlayerTest : public ::testing::Test {
protected:
    PlayerTest();
    ~PlayerTest() override;

    // An ordinary player (the shared lock stands for its playback control's) with an owner
    // that runs every command at once: START starts, STOP stops ...
    Owned<TOrdinaryPlayerControl> NewPlayer(int index = 0, int playlistIndex = 0);
    static void ObeyDirectly(TPlayerControl* player, TPlayerCommand command);
    // A file item of the fake outputs with a cue-in and a fade-out marker.
    Ref<IFilePlaylistItem> NewItem(TTimeValue cueIn = Ms(0), TTimeValue fadeOut = Ms(0));
    // Observed by the recorder.
    void Watch(TPlayerControl& player) { player.AddObserver(recorder_->Handle()); }
    // Waits for messages, queued work and the action runs of started sources.
    void Settle();
    // What the recorder received since the last call, as "TYPE" with the parameters after the three identifying
    // ones: "PLAYERCONTROL_STOP 5000" (milliseconds), "PLAYERCONTROL_STATECHANGE 2 3".
    std::vector<std::string> Messages();
    // The fake source the player holds now.
    Ref<TFakeCueableSource> SourceOf(TPlayerControl& player);
    Ref<TFakeCueableSource> PFLSourceOf(TPlayerControl& player);

    TManualClockScope clock_;
    TTempDir dir_;
    TPlayerInstance instance_;
    Ref<IConfiguration> config_;
    Ref<TRemoteController> remote_;
    Ref<TFakeDevice> playback_;
    Ref<TFakeDevice> pfl_;
    Ref<TFakeDeviceConfig> assignment_;
    Ref<IMutex> playlistLock_;
    Ref<TMessageRecorder> recorder_;
    std::size_t seen_ = 0;
};

} // namespace ondavera::test
