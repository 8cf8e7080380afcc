/*
 * Sets up two kinds of player from the configuration and finds their audio devices: ordinary
 * players, which belong to a playlist and work under a lock handed in, and a pre-listen player
 * that carries out its commands at once. The ordinary constructors build on one another, from type
 * and lock through playlist settings to a host queue. Device lookups share one helper that raises
 * when there is no device configuration, so that lack shows at the lookup and not at construction.
 */
#include "playout/ordinary_player_control.h"

#include "core/object/exceptions.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"

namespace ondavera {

namespace {

const char* const MainCategory = "Ondavera";

Ref<IAudioDeviceConfig> DeviceConfig(IInstanceData* instance) {
    Ref<IAudioDeviceConfig> config = instance->GetDeviceConfig();
    if (!config) {
        throw EOndavera("No device assignment");
    }
    return config;
}

} // namespace

// Only the end warning is read from the caller's section, in seconds. The other two are shared by
// the players under "Options" in milliseconds, with defaults of 10 and 5 seconds.
void TPlayerControl::ReadCommonSettings(IConfiguration& config, const std::string& warningSection) {
    SetInitialSettings(
        SecondsToTimeValue(static_cast<float>(config.ReadInteger(MainCategory, warningSection, "EOFWarning", 0))),
        MillisecondsToTimeValue(static_cast<float>(config.ReadInteger(MainCategory, "Options", "EndMonDuration", 10000))),
        MillisecondsToTimeValue(
            static_cast<float>(config.ReadInteger(MainCategory, "Options", "FadeOutDuration", 5000))));
}

TBaseOrdinaryPlayerControl::TBaseOrdinaryPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index)
    : TPlayerControl(instance, index) {
    SetPlayerType(ptOrdinaryPlayer);
    SetSharedLock(lock);
}

TBaseOrdinaryPlayerControl::TBaseOrdinaryPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index,
                                                       int playlistIndex, TMessageQueue& host)
    : TBaseOrdinaryPlayerControl(instance, lock, index, playlistIndex) {
    SetHostQueue(host);
}

TBaseOrdinaryPlayerControl::TBaseOrdinaryPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index,
                                                       int playlistIndex)
    : TBaseOrdinaryPlayerControl(instance, lock, index) {
    SetPlaybackControlIndexField(playlistIndex);
    SetRuntimeOptions(AllPlayerControlOptions);
    // The command ID counts from 1 but the settings section from 0: playlist 0 with player 1
    // answers to "PLAYER 1-2", reads "Player0_1" and is named "B" by default.
    SetCommandID(Format("PLAYER %d-%d", playlistIndex + 1, index + 1));
    Ref<IConfiguration> config = instance->GetConfig();
    if (!config) {
        return;
    }
    const std::string section = Format("Player%d_%d", playlistIndex, index);
    ReadCommonSettings(*config, section);
    SetInitialLook(config->ReadString(MainCategory, section, "Name", std::string(1, static_cast<char>('A' + index))),
                   config->ReadInteger(MainCategory, section, "Color", 255),
                   ReadPlayerControlOptions(*config, MainCategory, section, DefaultPlayerControlOptions));
}

int TBaseOrdinaryPlayerControl::GetPlaybackControlIndex() {
    return PlaybackControlIndexField();
}

Ref<IAudioDevice> TBaseOrdinaryPlayerControl::GetDevice(bool pfl) {
    return DeviceConfig(Instance())->BuildDevice(ptOrdinaryPlayer, GetPlaybackControlIndex(), GetIndex(), -1, pfl);
}

Ref<IAudioDeviceList> TBaseOrdinaryPlayerControl::GetRegionDevices(bool pfl) {
    return DeviceConfig(Instance())->BuildRegionDevices(ptOrdinaryPlayer, GetPlaybackControlIndex(), GetIndex(), pfl);
}

// Calls the player's Do methods directly on the caller's thread. A command without a case here is
// dropped silently.
void ObeyPlayerCommandAtOnce(TPlayerControl* player, TPlayerCommand command) {
    switch (command) {
    case pcStart:
        player->DoStart();
        break;
    case pcPause:
        player->DoPause();
        break;
    case pcStop:
        player->DoStop();
        break;
    case pcReset:
        player->DoReset();
        break;
    case pcFadeOut:
        player->DoFadeOut(true);
        break;
    case pcPFLOn:
        player->DoSetPFL(true);
        break;
    case pcPFLOff:
        player->DoSetPFL(false);
        break;
    case pcClose:
        player->DoClose();
        break;
    default:
        break;
    }
}

TPFLPlayerControl::TPFLPlayerControl(IInstanceData* instance) : TPlayerControl(instance, 0) {
    SetPlayerType(ptPFLPlayer);
    // Nothing queues the pre-listen player's commands.
    OnCommand = &ObeyPlayerCommandAtOnce;
    Ref<IConfiguration> config = instance->GetConfig();
    if (!config) {
        return;
    }
    ReadCommonSettings(*config, "ExtraPFL");
}

// Opening needs an item, which a bare TPlayerCommand cannot carry, so this goes straight to DoOpen
// instead of through OnCommand.
void TPFLPlayerControl::Open(const Ref<IPlaylistItem>& iItem) {
    DoOpen(iItem, false);
}

void TPFLPlayerControl::Close() {
    DoClose();
}

Ref<IAudioDevice> TPFLPlayerControl::GetDevice(bool pfl) {
    // This player has no playlist or place in one, so -1 stands where an ordinary player passes
    // those two indices.
    return DeviceConfig(Instance())->BuildDevice(ptPFLPlayer, -1, -1, -1, pfl);
}

Ref<IAudioDeviceList> TPFLPlayerControl::GetRegionDevices(bool pfl) {
    return DeviceConfig(Instance())->BuildRegionDevices(ptPFLPlayer, -1, -1, pfl);
}

} // namespace ondavera
