/*
 * Drives the player tests with fake audio sources that play no sound: a test moves a source's
 * position itself, and the source reports the markers it passed. A fake device builds these
 * sources and can hold a build at a gate or make it fail, so that loading and errors can be
 * watched at a chosen moment. The fixture wires fake devices, a configuration, a remote controller
 * and a message recorder into one instance, whose players obey their commands directly. Recorded
 * calls, device keys and messages are handed out once, so a check sees only what came since the
 * last one.
 */
#include "playout/player_fixtures.h"

#include <algorithm>
#include <utility>

namespace ondavera::test {

void TFakeCueableSource::Record(std::string call) {
    std::lock_guard lock(callsMutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> TFakeCueableSource::Calls() {
    std::lock_guard lock(callsMutex_);
    return std::exchange(calls_, {});
}

void TFakeCueableSource::DoStart() {
    volumeAtStart = volume_;
    Record("Start");
}

// The count holds 10000 units per millisecond, so a 2 s fade is recorded as "FadeOut 2000".
void TFakeCueableSource::DoFadeOut(TTimeValue duration) {
    Record("FadeOut " + std::to_string(duration.count() / 10000));
}

// Jumps to the position and, if playing, reports the markers in between in order of position, then
// the end of the file. The range leaves out its start and includes its end: from 1 s to 3 s, a
// marker at 1 s is not reported but one at 3 s is. When not playing, only the position changes.
void TFakeCueableSource::PlayTo(TTimeValue position) {
    UpdateScope update(*this);
    const TTimeValue from = position_;
    std::vector<Ref<ICueDataItem>> passed;
    Ref<ICueData> cues = CueData();
    for (int i = 0; i < cues->GetCount(); ++i) {
        Ref<ICueDataItem> item = cues->GetItem(i);
        if (item->GetPosition() > from && item->GetPosition() <= position) {
            passed.push_back(item);
        }
    }
    std::stable_sort(passed.begin(), passed.end(),
                     [](const auto& a, const auto& b) { return a->GetPosition() < b->GetPosition(); });
    // Set before the markers are reported, so that a jump back made in answer to one, as in a
    // loop, is not overwritten.
    position_ = std::min(position, duration_);
    if (Playing()) {
        for (const auto& item : passed) {
            CueDataItemReached(item);
        }
        if (position >= duration_) {
            SignalEOF();
        }
    }
    update.End();
}

// Gives -1 when no warning is set, which a test can tell from a warning at 0; with several, the
// last in the list counts.
TTimeValue TFakeCueableSource::WarningPosition() {
    UpdateScope update(*this);
    TTimeValue found{-1};
    Ref<ICueData> cues = CueData();
    for (int i = 0; i < cues->GetCount(); ++i) {
        if (Query<IEOFWarningCueDataItem>(cues->GetItem(i))) {
            found = cues->GetItem(i)->GetPosition();
        }
    }
    update.End();
    return found;
}

Ref<IAudioSource> TFakeDevice::Build(const Ref<IPlaylistItem>& item) {
    // Read before the device's own lock: the item's lock is the playlist's, which a
    // synchronous build of the rules holds while it waits for that lock.
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
    const std::string filename = file ? file->GetFilename() : std::string();
    if (onFailingBuild && !failingFile.empty() && file && filename == failingFile) {
        onFailingBuild();
    }
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        // The wait gives up the lock, so further builds can arrive and be counted. The failure
        // text is read only after the gate, so one set while a build waits still takes effect.
        cv_.wait(lock, [this] { return !gateClosed_; });
        --waiting_;
        if (!failure.empty()) {
            throw EOndavera(failure);
        }
        if (!failingFile.empty() && file && filename == failingFile) {
            throw EOndavera("No such file");
        }
    }
    auto source = MakeRef<TFakeCueableSource>(Instance(), item, duration, name_);
    // The source before may hold the last reference to its item, whose end takes the item's
    // lock: it goes after the device's lock is given back.
    Ref<TFakeCueableSource> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(lastSource, source);
    }
    return Ref<IAudioSource>(source);
}

void TFakeDevice::CloseGate() {
    std::lock_guard lock(mutex_);
    gateClosed_ = true;
}

void TFakeDevice::OpenGate() {
    std::lock_guard lock(mutex_);
    gateClosed_ = false;
    cv_.notify_all();
}

// Needs a closed gate: a build that finds it open is counted in and out under one hold of the lock
// and is never seen here.
void TFakeDevice::AwaitWaitingBuilds(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ >= count; });
}

Ref<IAudioDevice> TFakeDeviceConfig::BuildDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                                 bool iPFL) {
    {
        std::lock_guard lock(mutex_);
        // For example, the third player of the second playlist asks for its main output as "0 1 2
        // -1 main".
        keys_.push_back(std::to_string(static_cast<int>(iPlayerType)) + " " + std::to_string(iParentIndex) + " " +
                        std::to_string(iIndex) + " " + std::to_string(iRegion) + " " + (iPFL ? "pfl" : "main"));
    }
    return Ref<IAudioDevice>(iPFL ? pfl_ : playback_);
}

std::vector<std::string> TFakeDeviceConfig::Keys() {
    std::lock_guard lock(mutex_);
    return std::exchange(keys_, {});
}

PlayerTest::PlayerTest() {
    config_ = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()));
    instance_.SetConfig(config_);
    remote_ = MakeRef<TRemoteController>(&instance_);
    instance_.remote = Ref<IRemoteController>(remote_.get());
    playback_ = MakeRef<TFakeDevice>(&instance_, "Playback");
    pfl_ = MakeRef<TFakeDevice>(&instance_, "PFL");
    assignment_ = MakeRef<TFakeDeviceConfig>(&instance_, playback_, pfl_);
    instance_.SetDeviceConfig(Ref<IAudioDeviceConfig>(assignment_.get()));
    playlistLock_ = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
    recorder_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
}

// The second wait takes in work that the joined runs leave behind.
void PlayerTest::Settle() {
    instance_.WaitUntilIdle();
    JoinActionRuns(&instance_);
    instance_.WaitUntilIdle();
}

// Pending work ends before the references are dropped, while the devices are still in place; the
// second settling covers what the dropping itself sets off.
PlayerTest::~PlayerTest() {
    Settle();
    playback_->lastSource = nullptr;
    pfl_->lastSource = nullptr;
    instance_.SetDeviceConfig(nullptr);
    instance_.remote = nullptr;
    instance_.recycleBin = nullptr;
    Settle();
}

Owned<TOrdinaryPlayerControl> PlayerTest::NewPlayer(int index, int playlistIndex) {
    auto player = MakeOwned<TOrdinaryPlayerControl>(&instance_, playlistLock_, index, playlistIndex);
    player->OnCommand = &PlayerTest::ObeyDirectly;
    Watch(*player);
    return player;
}

void PlayerTest::ObeyDirectly(TPlayerControl* player, TPlayerCommand command) {
    ObeyPlayerCommandAtOnce(player, command);
}

// A position of 0 leaves the marker unset instead of setting it at 0.
Ref<IFilePlaylistItem> PlayerTest::NewItem(TTimeValue cueIn, TTimeValue fadeOut) {
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance_));
    item->SetFilename("tone.wav");
    if (cueIn > TTimeValue{0}) {
        item->SetCuePosition(ptCueIn, cueIn);
    }
    if (fadeOut > TTimeValue{0}) {
        item->SetCuePosition(ptFadeOut, fadeOut);
    }
    return item;
}

// Gives the player messages since the last call as text, without the plain change notices. Data
// values are shown from index 3 on, and those of a stop are turned into milliseconds: 20000000
// reads "PLAYERCONTROL_STOP 2000".
std::vector<std::string> PlayerTest::Messages() {
    std::vector<std::string> lines;
    const auto records = recorder_->Records();
    for (std::size_t r = seen_; r < records.size(); ++r) {
        const Ref<IBaseMessage>& message = records[r].message;
        const std::string& type = message->GetMessageType();
        if (type.rfind("PLAYERCONTROL_", 0) != 0 || type == "PLAYERCONTROL_CHANGE") {
            continue;
        }
        std::string line = type;
        for (int i = 3; i < message->GetDataCount(); ++i) {
            std::int64_t value = message->GetData(i).AsInt64();
            if (type == "PLAYERCONTROL_STOP") {
                value /= 10000;
            }
            line += " " + std::to_string(value);
        }
        lines.push_back(line);
    }
    // Counts the skipped records too, and uses the size of the list just read, so a message
    // recorded meanwhile is left for the next call.
    seen_ = records.size();
    return lines;
}

// Null when the player has no source or one of another type, so check it before use.
Ref<TFakeCueableSource> PlayerTest::SourceOf(TPlayerControl& player) {
    Ref<IAudioSource> source = player.GetSource();
    return Ref<TFakeCueableSource>(dynamic_cast<TFakeCueableSource*>(source.get()));
}

Ref<TFakeCueableSource> PlayerTest::PFLSourceOf(TPlayerControl& player) {
    Ref<IAudioSource> source = player.GetPFLSource();
    return Ref<TFakeCueableSource>(dynamic_cast<TFakeCueableSource*>(source.get()));
}

} // namespace ondavera::test
