#pragma once

#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/services/audio_device_intf.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/sources/audio_source.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/item_classes.h"
#include "playlist/items/playlist_item.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera::test {

// A thread-safe list of lines that several threads add to.
class TJournalLines {
public:
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The play log as the log interfaces see it: "start <title>" and "stop <title> <duration>".
class TPlayLog final : public TInstanceObject, public virtual ILogInterface {
public:
    explicit TPlayLog(IInstanceData* instance) : TInstanceObject(instance) {}

    void LoadConfig(const std::string&) override {}
    void SaveConfig(const std::string&) override {}
    std::string GetID() override { return "PlayLog"; }
    std::string GetCaption() override { return "Play log"; }
    void Initialize() override {}
    void StartLog(const Ref<IPlaylistItem>& iItem) override;
    void StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) override;
    void SystemLog(TLogCategory iCategory, const std::string& iMessage) override {
        if (iCategory == lcError) {
            errors.Add(iMessage);
        }
    }

    TJournalLines lines;
    TJournalLines errors;
};

// Records what happens in the actions of a test: "<title> on <other|caller>".
inline TJournalLines actionJournal;
inline std::thread::id actionCaller;

class TJournalAction final : public TBaseAction {
public:
    explicit TJournalAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestJournal")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TJournalAction)

protected:
    void DoExecute(int, int) override {
        actionJournal.Add(GetTitle() + (std::this_thread::get_id() == actionCaller ? " on caller" : " on other"));
    }
};

// A source without a clock: it records the calls of the base and signals what the test
// tells it to.
class TProbeSource : public TBaseAudioSource {
public:
    TProbeSource(IInstanceData* instance, Ref<IPlaylistItem> item) : TBaseAudioSource(instance, std::move(item)) {}

    std::uint8_t GetVolume() override { return volume_; }
    void SetVolume(std::uint8_t iValue) override { volume_ = iValue; }

    // Each inside an update of its own, as the audio engine's handlers run them.
    void ReachEnd() {
        UpdateScope update(*this);
        SignalEOF();
        update.End();
    }
    void ReachEndOfFade() {
        UpdateScope update(*this);
        SignalEndOfFade();
        update.End();
    }
    void Reach(const Ref<ICueDataItem>& item) { CueDataItemReached(item); }
    Ref<ICueData> SourceCueData() { return CueData(); }

    std::vector<std::string> Calls() { return calls_.Take(); }
    bool failStart = false;
    bool failStop = false;

protected:
    void DoStart() override {
        calls_.Add("DoStart");
        if (failStart) {
            throw EOndavera("no start");
        }
    }
    void DoPause() override { calls_.Add("DoPause"); }
    void DoStop() override {
        calls_.Add("DoStop");
        if (failStop) {
            throw EOndavera("no stop");
        }
    }
    void DoFadeOut(TTimeValue duration) override { calls_.Add("DoFadeOut " + std::to_string(duration.count())); }

private:
    TJournalLines calls_;
    std::uint8_t volume_ = 100;
};

// A cueable probe: positions are set by the test.
class TCueableProbeSource final : public TProbeSource, public virtual ICueableAudioSource {
public:
    using TProbeSource::TProbeSource;
    TTimeValue GetDuration() override { return TTimeValue(0); }
    TTimeValue GetPosition() override { return GetLocked(position_); }
    void SetPosition(TTimeValue iValue) override {
        UpdateScope update(*this);
        position_ = iValue;
        update.End();
    }
    void SetCueData(const Ref<ICueData>& iValue) override { TBaseAudioSource::SetCueData(iValue); }

private:
    TTimeValue position_{0};
};

// A probe with a title of its own.
class TTitledProbeSource final : public TProbeSource, public virtual IDynamicTitle {
public:
    using TProbeSource::TProbeSource;
    std::string GetDynamicTitle() override { return "Now on the stream"; }
};

// The end-of-file warning a player places in the cue data it hands a source.
class TEOFWarningItem final : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
public:
    TEOFWarningItem(IInstanceData* instance, TTimeValue position) : TBaseCueDataItem(instance, position) {}
    explicit TEOFWarningItem(IInstanceData* instance) : TBaseCueDataItem(instance) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEOFWarningItem)
};

// A sound output that records what it is asked for and answers probe sources, or fails
// with `failure` when that is set.
class TRecordingDevice final : public TInstanceObject, public virtual IAudioDevice {
public:
    explicit TRecordingDevice(IInstanceData* instance) : TInstanceObject(instance) {}

    std::string GetID() override { return "Test:0"; }
    std::string GetDisplayName() override { return "Test output"; }
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) override {
        return Build("file", iItem, iFilename);
    }
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override {
        return Build("network file", iItem, iURL);
    }
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override {
        return Build("url", iItem, iURL);
    }
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem, const Ref<IOndaveraStream>&) override {
        return Build("stream", iItem, "");
    }

    std::vector<std::string> calls;
    Ref<IPlaylistItem> lastItem;
    Ref<TProbeSource> lastSource;
    std::string failure;

private:
    Ref<IAudioSource> Build(const std::string& kind, const Ref<IPlaylistItem>& item, const std::string& name) {
        calls.push_back(kind + " " + name);
        if (!failure.empty()) {
            throw EOndavera(failure);
        }
        lastItem = item;
        lastSource = MakeRef<TProbeSource>(Instance(), item);
        return Ref<IAudioSource>(lastSource);
    }
};

// The instance of the source tests: a manual clock installed before anything else, the item
// and cue classes, a real logger with a play log, on air, and a recorder of what the
// sources post. Waits for the sources' work before it goes.
class SourceTest : public ::testing::Test {
protected:
    SourceTest();
    ~SourceTest() override;

    // Returns once `count` clock threads of sources wait on the clock (besides the
    // dispatcher's), so that Advance moves them.
    void AwaitClocks(int count);
    // Moves the clock and lets what the passes queued finish.
    void Advance(std::chrono::milliseconds step);
    // Waits for messages, queued work, log deliveries and action runs.
    void Settle();
    // What the recorder received, as "TYPE" or "TYPE param".
    std::vector<std::string> Messages();
    // Observed by the recorder.
    template <class S> Ref<S> Watch(Ref<S> source) {
        source->AddObserver(recorder_->Handle());
        return source;
    }
    Ref<IPlaylistItem> NewItem(const std::string& classID, const std::string& title);
    Ref<IActionList> JournalActions(const std::string& title);

    TManualClockScope clock_;
    TServiceInstance instance_;
    Ref<TLogger> logger_;
    Ref<TPlayLog> playLog_;
    Ref<TMessageRecorder> recorder_;
};

} // namespace ondavera::test
