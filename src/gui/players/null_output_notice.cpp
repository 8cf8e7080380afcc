/*
 * Works out two things for a player: the output device assigned to it, and the device its sources
 * are built on. The role chooses the keys for the lookup and the wording of the player's name.
 * Device, player name and name of the wanted output then go to the BASS manager, which takes care
 * of the notice. Without a configuration or a BASS output nothing is passed on, and a standard
 * exception ends in the debug log.
 */
#include "gui/players/null_output_notice.h"

#include "audio/devices/bass_device.h"
#include "audio/devices/bass_manager.h"
#include "core/instance/instance_data.h"
#include "core/platform/debug_log.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/services/player_control_intf.h"
#include "core/text/format.h"

namespace ondavera {

void NoticeNullOutput(IInstanceData* instance, IPlayerControl& player, TPlayerType role) {
    try {
        Ref<IAudioDeviceConfig> config = instance ? instance->GetDeviceConfig() : nullptr;
        if (!config) {
            return;
        }
        // The player's names and keys as the device assignment shows them, and the output
        // the player builds its sources on.
        std::string user;
        Ref<IAudioDevice> asked;
        Ref<IAudioDevice> device;
        if (role == ptCartPlayer) {
            user = FormatTr("Cartwall, Player %d", player.GetIndex() + 1);
            // A cart player's own assignment comes first, then the one stored with -1 in place of
            // the player. Only when both are absent is a device built.
            asked = config->GetDevice(ptCartPlayer, -1, player.GetIndex(), -1, false);
            if (!asked) {
                asked = config->GetDevice(ptCartPlayer, -1, -1, -1, false);
            }
            device = asked ? asked : config->BuildDevice(ptCartPlayer, -1, -1, -1, false);
        } else if (role == ptPFLPlayer) {
            user = Translate("PFL Player");
            asked = config->GetDevice(ptPFLPlayer, -1, -1, -1, false);
            device = config->BuildDevice(ptPFLPlayer, -1, -1, -1, false);
        } else {
            const int playlist = player.GetPlaybackControlIndex();
            // Both indexes count from zero, so playlist 0 and player 1 read "Playlist 1, Player
            // 2".
            user = FormatTr("Playlist %d, Player %d", playlist + 1, player.GetIndex() + 1);
            asked = config->GetDevice(ptOrdinaryPlayer, playlist, player.GetIndex(), -1, false);
            device = config->BuildDevice(ptOrdinaryPlayer, playlist, player.GetIndex(), -1, false);
        }
        Ref<IBassOutput> output = device ? Query<IBassOutput>(device) : nullptr;
        if (!output) {
            return;
        }
        // A null here means nothing was assigned, even though a device was built above.
        const std::string wanted =
            asked ? Format("\"%s\"", asked->GetDisplayName()) : Translate("the default sound device");
        GetBassManager(instance)->NoticeNullOutput(output->GetBassDevice(), user, wanted);
    } catch (const std::exception& e) {
        DebugLog(std::string("Whether a player plays on the null output is not known: ") + e.what());
    }
}

} // namespace ondavera
