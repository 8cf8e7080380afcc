#pragma once

#include "core/lists/xml.h"
#include "core/services/player_control_intf.h"
#include "playlist/containers/container_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/storage/vqp_storage.h"
#include "source_fixtures.h"
#include "support/stub_engine.h"
#include "support/temp_dir.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace ondavera::test {

constexpr TTimeValue Sec(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * TimeValuesPerSecond)};
}

// Days of a time of day given in hours, minutes and seconds.
constexpr double Clock(int h, int m, double s = 0) {
    return (h * 3600.0 + m * 60.0 + s) / 86400.0;
}

// A cueable item stored with the class identifier of file items.
class TStoredFileItem final : public TCueablePlaylistItem {
public:
    explicit TStoredFileItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("File")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TStoredFileItem)
};

// A player that answers what the test set.
class TFakePlayer final : public test::TStubPlayerControl {
public:
    TPlayerState GetState() override {
        // A player that stops after the first question of a pass.
        if (stopAfterFirstState && states++ > 0) {
            return psStopped;
        }
        return state;
    }
    TTimeValue GetPosition() override { return position; }
    TDateTime GetPlaybackStartTime() override { return startTime; }
    TTimeValue GetPlaybackStartPos() override { return startPos; }

    TPlayerState state = psPlaying;
    TTimeValue position{0};
    TDateTime startTime{0.0};
    TTimeValue startPos{0};
    bool stopAfterFirstState = false;
    int states = 0;
};

// A playlist whose items may be held by fake players.
class TPlayedPlaylist final : public TPlaylist {
public:
    using TPlaylist::TPlaylist;
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TPlayedPlaylist)

    Ref<IPlayerControl> GetItemPlayer(const Ref<IPlaylistItem>& item) override {
        for (const auto& [held, player] : players) {
            if (SameObject(held, item)) {
                return Ref<IPlayerControl>(player);
            }
        }
        return nullptr;
    }

    // The lock the playlist's items share.
    const IMutex* HeldLock() { return LockObject().get(); }

    std::vector<std::pair<Ref<IPlaylistItem>, Ref<TFakePlayer>>> players;
};

// The region outputs of a player.
class TTestDeviceList final : public TBaseList, public virtual IAudioDeviceList {
public:
    explicit TTestDeviceList(IInstanceData* instance) : TBaseList(instance, TLockRank::AudioSource) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTestDeviceList)
    Ref<IAudioDevice> GetItem(int iIndex) override { return Query<IAudioDevice>(GetListItem(iIndex)); }
};

// Source tests with playlists, containers and the playlist storages registered, a "File"
// class, and an item maker for files that no storage reads: a silence item of 10 s titled
// with the file's name, or a failure for names containing "bad".
class PlaylistTest : public SourceTest {
protected:
    PlaylistTest();
    ~PlaylistTest() override;

    // A silence item of `seconds` with the cue points given (0: not set).
    Ref<IPlaylistItem> Silence(const std::string& title, double seconds, double cueIn = 0,
                               double startNext = 0, double fadeOut = 0, double cueOut = 0);
    Ref<TPlaylist> NewList();
    // A playlist of the titles, each a silence of `seconds`.
    Ref<TPlaylist> ListOf(std::initializer_list<std::string> titles, double seconds = 10);
    static std::vector<std::string> Titles(const Ref<IPlaylist>& playlist);
    // The messages the recorder received, with the object identifiers replaced by the
    // titles of the items they name.
    std::vector<std::string> Notices(const std::vector<Ref<IPlaylistItem>>& items);
    static std::string Failure(const std::function<void()>& f);

    TTempDir dir_;
};

} // namespace ondavera::test
