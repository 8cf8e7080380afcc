#include "audio/audio_fixtures.h"

#include "audio/autocue/auto_cue.h"
#include "core/lists/factory.h"
#include "core/instance/module.h"
#include "playlist/items/file_item.h"

#include <cstdlib>
#include <fstream>
#include "support/stereo_wav.h"

namespace ondavera::test {
namespace {

constexpr int Rate = 44100;
constexpr std::int64_t Second = 10'000'000;

// 16-bit stereo, no dither: 0.5 s digital silence, 2 s at -6 dB, 2 s at -40 dB, 0.5 s silence.
// Cue in 0.5 s, fade out (-30 dB) 2.5 s, cue out 4.5 s. Only the right channel starts the sound,
// so the first sample above the level is the right one of its frame.
void WriteFixture(const std::filesystem::path& path, bool silent = false) {
    WriteStereoWav16(path, Rate, 5 * Rate, [&](std::int64_t f) {
        // A 441 Hz square wave: every sample of a segment has the segment's level.
        const int sign = (f / 50) % 2 == 0 ? 1 : -1;
        std::int16_t v = 0;
        if (!silent && f >= Rate / 2 && f < Rate / 2 + 2 * Rate) {
            v = static_cast<std::int16_t>(sign * 16384);
        } else if (!silent && f >= Rate / 2 + 2 * Rate && f < Rate / 2 + 4 * Rate) {
            v = static_cast<std::int16_t>(sign * 328);
        }
        const std::int16_t left = f == Rate / 2 ? 0 : v;
        return StereoSample{left, v};
    });
}

bool Convert(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& codec) {
    return std::system(("ffmpeg -nostdin -loglevel error -y -i '" + from.string() + "' " + codec + " '" +
                        to.string() + "'")
                           .c_str()) == 0;
}

class AutoCueTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFixture(dir.Path() / "fixture.wav");
        module = MakeRef<TAutoCueModule>(&audio.Instance());
        module->Initialize();
        audio.Instance().SetModules(Ref<IModuleList>(MakeRef<TModuleList>().get()));
        audio.Instance().GetModules()->Add(Ref<IModule>(static_cast<IModule*>(module.get())));
    }
    Ref<IFilePlaylistItem> Item(const std::string& name) {
        Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()));
        item->SetFilename((dir.Path() / name).string());
        return item;
    }
    Ref<IAutoCueEngine> Engine() {
        TFactoryClassList classes = audio.Instance().GetFactory()->GetClasses(FactoryCategory::IAutoCueEngine);
        EXPECT_FALSE(classes.empty());
        return Query<IAutoCueEngine>(classes.front()->CreateInstance(&audio.Instance()));
    }
    static TCuePositionTypes Types(std::initializer_list<TCuePositionType> list) {
        TCuePositionTypes t;
        for (auto v : list) {
            t.Include(v);
        }
        return t;
    }

    TTempDir dir;
    TAudioInstance audio;
    Ref<TAutoCueModule> module;
};

TEST_F(AutoCueTest, FindsTheCuesExactlyInLosslessFilesAndCloselyInLossyOnes) {
    ASSERT_TRUE(Convert(dir.Path() / "fixture.wav", dir.Path() / "fixture.flac", "-c:a flac"));
    ASSERT_TRUE(Convert(dir.Path() / "fixture.wav", dir.Path() / "fixture.mp3", "-c:a libmp3lame -b:a 192k"));
    ASSERT_TRUE(Convert(dir.Path() / "fixture.wav", dir.Path() / "fixture.ogg", "-c:a libvorbis -q:a 6"));
    // MP3 spreads a little codec noise over up to a frame around every edge (about 15 ms before
    // the first sound and 28 ms after the last here), far below -60 dB: with the default -200 dB
    // that noise is "sound", so MP3 is measured at -60 dB.
    const struct {
        const char* file;
        std::int64_t tolerance;
        int edgeDb;
    } cases[] = {{"fixture.wav", 0, -200},
                 {"fixture.flac", 0, -200},
                 {"fixture.mp3", Second / 100, -60},
                 {"fixture.ogg", Second / 100, -200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        module->SetThreshold(ptCueIn, c.edgeDb);
        module->SetThreshold(ptCueOut, c.edgeDb);
        Ref<IFilePlaylistItem> item = Item(c.file);
        Engine()->PerformAutoCue(item);
        // The right channel's sample of the first loud frame: half a frame into it.
        const double cueIn = c.tolerance == 0 ? static_cast<double>(static_cast<std::int64_t>(
                                                    static_cast<double>(static_cast<float>((Rate + 1.0) / (2.0 * Rate))) * 1e7))
                                              : 0.5 * Second;
        EXPECT_NEAR(static_cast<double>(item->GetCuePosition(ptCueIn).count()), cueIn, static_cast<double>(c.tolerance));
        EXPECT_NEAR(static_cast<double>(item->GetCuePosition(ptFadeOut).count()), 2.5 * Second,
                    static_cast<double>(c.tolerance));
        EXPECT_NEAR(static_cast<double>(item->GetCuePosition(ptCueOut).count()), 4.5 * Second,
                    static_cast<double>(c.tolerance));
    }
}

TEST_F(AutoCueTest, SettingsDecideWhatIsFoundAndWritten) {
    const Ref<IAutoCueEngine> engine = Engine();
    // A level of -999 dB or lower counts every sample that is not zero.
    module->SetThreshold(ptFadeOut, -1000);
    Ref<IFilePlaylistItem> item = Item("fixture.wav");
    engine->PerformAutoCue(item);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut).count(), 45 * Second / 10);
    module->SetThreshold(ptFadeOut, -30);

    // The longest fade cuts the cue out, but only when both ends were looked for.
    module->SetMaxFadeLength(TTimeValue{1 * Second});
    engine->PerformAutoCue(item);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut).count(), 25 * Second / 10);
    EXPECT_EQ(item->GetCuePosition(ptCueOut).count(), 35 * Second / 10);
    engine->PerformAutoCueSelective(item, Types({ptCueOut}));
    EXPECT_EQ(item->GetCuePosition(ptCueOut).count(), 45 * Second / 10);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut).count(), 25 * Second / 10); // not asked: kept

    // A type asked for but switched off is written as 0.
    module->SetEnabled(ptCueOut, false);
    engine->PerformAutoCueSelective(item, Types({ptCueOut}));
    EXPECT_EQ(item->GetCuePosition(ptCueOut).count(), 0);
}

TEST_F(AutoCueTest, SilenceAndAnEmptyBufferGiveZeros) {
    WriteFixture(dir.Path() / "silent.wav", true);
    Ref<IFilePlaylistItem> silent = Item("silent.wav");
    silent->SetCuePosition(ptCueIn, TTimeValue{Second});
    Engine()->PerformAutoCue(silent);
    for (auto t : {ptCueIn, ptFadeOut, ptCueOut}) {
        EXPECT_EQ(silent->GetCuePosition(t).count(), 0);
    }
    audio.Config().WriteInteger("autocue", "Options", "AutoCueBufferSize", 0);
    Ref<IFilePlaylistItem> item = Item("fixture.wav");
    Engine()->PerformAutoCue(item);
    for (auto t : {ptCueIn, ptFadeOut, ptCueOut}) {
        EXPECT_EQ(item->GetCuePosition(t).count(), 0);
    }
    audio.Config().WriteInteger("autocue", "Options", "AutoCueBufferSize", -1);
    TFactoryClassList classes = audio.Instance().GetFactory()->GetClasses(FactoryCategory::IAutoCueEngine);
    EXPECT_THROW(classes.front()->CreateInstance(&audio.Instance()), EOndavera);
}

TEST_F(AutoCueTest, AFileThatCannotBeOpenedKeepsThePositions) {
    Ref<IFilePlaylistItem> item = Item("missing.wav");
    item->SetCuePosition(ptCueOut, TTimeValue{Second});
    EXPECT_THROW(Engine()->PerformAutoCue(item), EBassAudio);
    EXPECT_EQ(item->GetCuePosition(ptCueOut).count(), Second);
}

TEST_F(AutoCueTest, AThresholdThatIsNoNumberFallsBackToItsDefault) {
    audio.Config().WriteString("autocue", "Threshold", "FadeOut", "loud");
    audio.Config().WriteString("autocue", "Threshold", "CueIn", "-30.7");
    auto other = MakeRef<TAutoCueModule>(&audio.Instance());
    other->Initialize();
    EXPECT_EQ(other->GetThreshold(ptFadeOut), -30);
    EXPECT_EQ(other->GetThreshold(ptCueIn), -30);
    EXPECT_EQ(other->GetThreshold(ptCueOut), -200);
}

} // namespace
} // namespace ondavera::test
