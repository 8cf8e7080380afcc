#include "audio/audio_fixtures.h"

#include "audio/devices/bass_device.h"
#include "audio/layer/portaudio_output.h"
#include "audio/layer/stream.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace ondavera::test {
namespace {

// ALSA's null PCM as the default device: PortAudio lists it, and it plays (unpaced) without a
// sound card. No timing is asserted here.
TEST(PortAudioTest, DefaultDeviceOnAlsaNullOpensPlaysAndCloses) {
    TTempDir dir;
    const auto conf = dir.Path() / "asound.conf";
    {
        std::ofstream out(conf);
        out << "</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n";
    }
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);

    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TPortAudioOutputHost>());
    int device = -1;
    for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
        Ref<IAudioDevice> output = audio.Devices()->GetItem(i);
        if (output->GetDisplayName() == "default - default") {
            device = Query<IBassOutput>(output)->GetBassDevice();
            EXPECT_EQ(output->GetID(), "BASS:" + std::to_string(device) + ":0");
        }
        // Plug devices count as stereo: pairs 0 and 1 only.
        EXPECT_LE(Query<IBassOutput>(output)->GetSpeakerPair(), MaxSpeakerPair);
    }
    ASSERT_GE(device, 1) << "ALSA's default device is not listed";
    EXPECT_EQ(audio.Devices()->GetItem(audio.Devices()->GetCount() - 1)->GetID().rfind("BASS:", 0), 0u);

    module->InitDevice(device, 0);
    auto* output = dynamic_cast<oa::PortAudioOutput*>(module->GetOutput(device));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->channels(), 2);
    for (int i = 0; i < 500 && output->framesRendered() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(output->framesRendered(), 0);
    module->ReleaseDevice(device);
    EXPECT_EQ(module->GetOutput(device), nullptr);
    EXPECT_EQ(module->DeviceReferences(device), 0);

    // Its capture side is a record device: opened at the rate asked for and read.
    const std::vector<std::string> inputs = module->GetRecordDeviceNames();
    const auto named = std::find(inputs.begin(), inputs.end(), "default");
    ASSERT_NE(named, inputs.end()) << "ALSA's default device is not listed for recording";
    auto input = module->OpenRecord(static_cast<int>(named - inputs.begin()), oa::Format{48000, 2});
    ASSERT_TRUE(input) << input.text();
    EXPECT_EQ((*input)->stream()->info().format.rate, 48000);
    (*input)->start();
    for (int i = 0; i < 500 && (*input)->framesRecorded() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT((*input)->framesRecorded(), 0);
    EXPECT_FALSE((*input)->failed());
    EXPECT_EQ(module->OpenRecord(static_cast<int>(inputs.size()), oa::Format{48000, 2}).error(), oa::Err::Device);
}

} // namespace
} // namespace ondavera::test
