#include "audio/audio_fixtures.h"

#include "audio/files/bass_file_type_handler.h"
#include "playlist/items/file_item.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace ondavera::test {
namespace {

constexpr std::int64_t Second = 10'000'000;

// Runs ffmpeg quietly; false when it fails.
bool Ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()) == 0;
}

// A tone of `seconds` at 44.1 kHz in each file, written with that file's output options (codec,
// metadata, "-t" for a shorter one), in one run of ffmpeg: on a busy machine starting it costs
// more than encoding.
bool Tones(const std::vector<std::pair<std::filesystem::path, std::string>>& files, double seconds = 2.0) {
    std::string args = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds);
    for (const auto& [file, options] : files) {
        args += " -ac 2 " + options + " '" + file.string() + "'";
    }
    return Ffmpeg(args);
}

// Two seconds of a tone at 44.1 kHz in `file`, with `meta` as ffmpeg metadata options.
bool Tone(const std::filesystem::path& file, const std::string& codec, const std::string& meta = {},
          double seconds = 2.0) {
    return Tones({{file, codec + " " + meta}}, seconds);
}

int OpenFiles() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

class FileTypeHandlerTest : public ::testing::Test {
protected:
    Ref<IFilePlaylistItem> Item(const std::filesystem::path& file) {
        Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()));
        item->SetFilename(file.string());
        return item;
    }
    Ref<TBassFileTypeHandler> Bind(const Ref<IFilePlaylistItem>& item) {
        auto handler = MakeRef<TBassFileTypeHandler>(&audio.Instance());
        handler->SetItem(item);
        return handler;
    }
    TTimeValue Duration(const std::filesystem::path& file) {
        Ref<IFilePlaylistItem> item = Item(file);
        auto handler = Bind(item);
        handler->ReadDuration();
        return item->GetDuration();
    }

    TTempDir dir;
    TAudioInstance audio;
};

TEST_F(FileTypeHandlerTest, DurationsAndTagsByKindOfFile) {
    const auto tags = "-metadata TITLE=Song -metadata ARTIST=Band -metadata COMMENT=Note";
    const std::string tagged = std::string(" ") + tags;
    ASSERT_TRUE(Tones({{dir.Path() / "a.wav", "-c:a pcm_s16le"},
                       {dir.Path() / "a.flac", "-c:a flac" + tagged},
                       {dir.Path() / "a.mp3", "-c:a libmp3lame -b:a 128k" + tagged},
                       {dir.Path() / "a.ogg", "-c:a libvorbis" + tagged},
                       {dir.Path() / "a.opus", "-ar 48000 -c:a libopus" + tagged}}));
    const struct {
        const char* file;
        bool tagged;
        std::int64_t tolerance; // in 100 ns
    } cases[] = {
        {"a.wav", false, 0}, {"a.flac", true, 0}, {"a.mp3", false, 10000}, {"a.ogg", true, 10000}, {"a.opus", false, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Ref<IFilePlaylistItem> item = Item(dir.Path() / c.file);
        auto handler = Bind(item);
        const TFileTypeHandlerCapabilities caps = handler->GetCapabilities();
        EXPECT_TRUE(caps.Contains(fthcReadDuration));
        EXPECT_EQ(caps.Contains(fthcReadNativeTags), c.tagged);
        EXPECT_EQ(caps.Contains(fthcGetTagData), c.tagged);
        EXPECT_FALSE(caps.Contains(fthcReadTags));
        handler->ReadDuration();
        EXPECT_NEAR(static_cast<double>(item->GetDuration().count()), 2.0 * Second, static_cast<double>(c.tolerance));
        if (c.tagged) {
            handler->ReadNativeTags();
            EXPECT_EQ(item->GetTitle(), "Song");
            EXPECT_EQ(item->GetArtists()->GetCount(), 1);
            EXPECT_EQ(item->GetArtistsString(), "Band");
            EXPECT_EQ(item->GetComment(), "Note");
            EXPECT_EQ(handler->GetTagData("title"), "Song");
            EXPECT_EQ(handler->GetTagData("Artist"), "Band");
            EXPECT_EQ(handler->GetTagData("nothing"), "");
        }
    }
}

TEST_F(FileTypeHandlerTest, AFieldGivenTwiceGivesTwoValues) {
    ASSERT_TRUE(Tones({{dir.Path() / "two.flac", "-c:a flac -metadata TITLE=Duet"},
                       {dir.Path() / "two.ogg", "-c:a libvorbis -metadata TITLE=Duet"}}));
    const std::string flac = (dir.Path() / "two.flac").string();
    const std::string ogg = (dir.Path() / "two.ogg").string();
    ASSERT_EQ(std::system(("metaflac --set-tag=ARTIST=Ann --set-tag=ARTIST=Bob '" + flac + "'").c_str()), 0);
    ASSERT_EQ(std::system(("vorbiscomment -a -t ARTIST=Ann -t ARTIST=Bob '" + ogg + "'").c_str()), 0);
    for (const std::string& file : {flac, ogg}) {
        SCOPED_TRACE(file);
        Ref<IFilePlaylistItem> item = Item(file);
        Bind(item)->ReadNativeTags();
        EXPECT_EQ(item->GetTitle(), "Duet");
        ASSERT_EQ(item->GetArtists()->GetCount(), 2);
        EXPECT_EQ(item->GetArtists()->GetItem(0), "Ann");
        EXPECT_EQ(item->GetArtists()->GetItem(1), "Bob");
    }
}

TEST_F(FileTypeHandlerTest, CommentOnlyWithItsImportOption) {
    ASSERT_TRUE(Tone(dir.Path() / "c.flac", "-c:a flac", "-metadata COMMENT=Note -metadata TITLE=T"));
    TFileImportOptions options = DefaultFileImportOptions;
    options.Exclude(fioImportComment);
    audio.Instance().SetFileImportOptions(options);
    Ref<IFilePlaylistItem> item = Item(dir.Path() / "c.flac");
    item->SetComment("mine");
    Bind(item)->ReadNativeTags();
    EXPECT_EQ(item->GetTitle(), "T");
    EXPECT_EQ(item->GetComment(), "mine");
}

// A file the engine cannot open offers nothing and keeps the engine's reason; one it opens has none.
TEST_F(FileTypeHandlerTest, AFileTheEngineCannotOpenOffersNothingAndTellsWhy) {
    ASSERT_TRUE(Tone(dir.Path() / "good.ogg", "-c:a libvorbis", {}, 0.2));
    std::ofstream(dir.Path() / "garbage.ogg", std::ios::binary) << std::string(8192, 'x');
    const struct {
        const char* file;
        const char* failure;
    } cases[] = {
        {"missing.ogg", "can't open the file"},
        {"garbage.ogg", "unsupported file format"},
        {"good.ogg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto handler = Bind(Item(dir.Path() / c.file));
        EXPECT_EQ(handler->GetCapabilities().Contains(fthcReadDuration), *c.failure == '\0');
        if (*c.failure != '\0') {
            EXPECT_EQ(handler->GetCapabilities(), TFileTypeHandlerCapabilities{});
        }
        EXPECT_EQ(Query<IFileOpenFailure>(Ref<IFileTypeHandler>(handler))->GetOpenFailure(), c.failure);
    }
}

// The duration is what decodes: a file cut short, and two Ogg streams chained into one file.
TEST_F(FileTypeHandlerTest, DurationIsWhatPlays) {
    ASSERT_TRUE(Tones({{dir.Path() / "full.wav", "-bitexact -c:a pcm_s16le"},
                       {dir.Path() / "full.flac", "-c:a flac"},
                       {dir.Path() / "one.ogg", "-c:a libvorbis -t 1"},
                       {dir.Path() / "two.ogg", "-c:a libvorbis"}}));
    const auto cut = [&](const std::string& from, const std::string& to, double part) {
        std::ifstream in(dir.Path() / from, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * part));
        std::ofstream(dir.Path() / to, std::ios::binary) << bytes;
        return bytes.size();
    };
    const std::size_t wavBytes = cut("full.wav", "cut.wav", 0.5);
    cut("full.flac", "cut.flac", 0.5);
    {
        std::ofstream out(dir.Path() / "chained.ogg", std::ios::binary);
        for (const char* part : {"one.ogg", "two.ogg"}) {
            std::ifstream in(dir.Path() / part, std::ios::binary);
            out << in.rdbuf();
        }
    }
    // The WAV header says 2 s; the bytes left hold whole frames after its 44-byte header.
    const double wavSeconds = static_cast<double>((wavBytes - 44) / 4) / 44100.0;
    EXPECT_NEAR(static_cast<double>(Duration(dir.Path() / "cut.wav").count()) / Second, wavSeconds, 0.001);
    const double flac = static_cast<double>(Duration(dir.Path() / "cut.flac").count()) / Second;
    EXPECT_GT(flac, 0.5);
    EXPECT_LT(flac, 1.5);
    // The Vorbis encoder pads each part by up to a block.
    EXPECT_NEAR(static_cast<double>(Duration(dir.Path() / "chained.ogg").count()) / Second, 3.0, 0.03);
}

// Binding a handler keeps no file open: one leaked descriptor per item would show at once, so a
// hundred items prove it as well as a whole library would.
TEST_F(FileTypeHandlerTest, ManyItemsLeaveTheOpenFileCountFlat) {
    ASSERT_TRUE(Tone(dir.Path() / "s.flac", "-c:a flac", "-metadata TITLE=x", 0.2));
    std::vector<Ref<IFilePlaylistItem>> items;
    std::vector<Ref<TBassFileTypeHandler>> handlers;
    const int before = OpenFiles();
    for (int i = 0; i < 100; ++i) {
        items.push_back(Item(dir.Path() / "s.flac"));
        handlers.push_back(Bind(items.back()));
    }
    EXPECT_EQ(OpenFiles(), before);
    EXPECT_TRUE(handlers.back()->GetCapabilities().Contains(fthcReadNativeTags));
    handlers.back()->ReadDuration();
    EXPECT_EQ(items.back()->GetDuration().count(), 2'000'000);
}

} // namespace
} // namespace ondavera::test
