#include "audio/audio_fixtures.h"

#include "audio/autocue/auto_cue.h"
#include "audio/files/bass_file_type_handler.h"
#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playlist/files/mp3_file_type_handler.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

// What an import gives for an entry: enough to tell two imports of the same files apart.
struct TSeen {
    std::string title;
    std::string artists;
    std::string error;
    std::int64_t duration = 0;
    std::int64_t cueIn = 0;
    std::int64_t fadeOut = 0;
    std::int64_t cueOut = 0;
    bool operator==(const TSeen&) const = default;
};

void PrintTo(const TSeen& s, std::ostream* os) {
    *os << s.title << " [" << s.artists << "] " << s.error << " " << s.duration << " " << s.cueIn << "/" << s.fadeOut
        << "/" << s.cueOut;
}

TSeen Seen(const Ref<IPlaylistItem>& item) {
    TSeen seen;
    seen.title = item->GetTitle();
    seen.artists = item->GetArtists()->GetText();
    seen.error = item->GetAttributes()->GetValue("Error Message");
    seen.duration = item->GetDuration().count();
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
        seen.cueIn = file->GetCuePosition(ptCueIn).count();
        seen.fadeOut = file->GetCuePosition(ptFadeOut).count();
        seen.cueOut = file->GetCuePosition(ptCueOut).count();
    }
    return seen;
}

// Files of real audio with silence around a tone, so each has cue points of its own, in the
// kinds a library holds, written by one run of ffmpeg.
struct TSpec {
    std::string name;
    double lead;  // seconds of silence before the tone
    double tone;  // seconds of tone
    double tail;  // seconds of silence after it
    std::string codec;
    std::string meta;
};

bool WriteFiles(const fs::path& folder, const std::vector<TSpec>& specs) {
    std::string args = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=20";
    for (const TSpec& s : specs) {
        args += " -ac 2 -af atrim=0:" + std::to_string(s.tone) + ",adelay=" + std::to_string(static_cast<int>(s.lead * 1000)) +
                ":all=1,apad=pad_dur=" + std::to_string(s.tail) + " " + s.codec + " " + s.meta + " '" +
                (folder / s.name).string() + "'";
    }
    return std::system(args.c_str()) == 0;
}

class FileAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallModelObjects();
        RegisterCoreClasses(audio.Instance().Factory());
        Ref<IFactory> factory = audio.Instance().GetFactory();
        factory->RegisterClass(FactoryCategory::IFileTypeHandler,
                               TBassFileTypeHandler::GetFactoryClass<TBassFileTypeHandler>());
        factory->RegisterClass(FactoryCategory::IFileTypeHandler,
                               TMP3FileTypeHandler::GetFactoryClass<TMP3FileTypeHandler>());
        module = MakeRef<TAutoCueModule>(&audio.Instance());
        module->Initialize();
        audio.Instance().SetModules(Ref<IModuleList>(MakeRef<TModuleList>().get()));
        audio.Instance().GetModules()->Add(Ref<IModule>(static_cast<IModule*>(module.get())));
    }

    std::vector<TSeen> LoadList(const fs::path& list) {
        Ref<IPlaylist> playlist = NewPlaylist(&audio.Instance());
        playlist->LoadFromFile(list.string());
        std::vector<TSeen> seen;
        for (int i = 0; i < playlist->GetCount(); ++i) {
            seen.push_back(Seen(playlist->GetItem(i)));
        }
        return seen;
    }

    static void WriteList(const fs::path& list, const std::vector<std::string>& lines) {
        std::ofstream out(list);
        out << "#EXTM3U\n";
        for (const std::string& line : lines) {
            out << line << "\n";
        }
    }

    TTempDir dir;
    TAudioInstance audio;
    Ref<TAutoCueModule> module;
};

TEST_F(FileAnalysisTest, AListOfManyFilesGivesTheItemsOfImportingThemOneByOne) {
    const std::vector<TSpec> specs = {
        {"Artist A -- One.wav", 0.5, 1.0, 0.25, "-c:a pcm_s16le", ""},
        {"two.flac", 0.25, 1.5, 0.5, "-c:a flac", "-metadata title=Two -metadata artist=B"},
        {"three.ogg", 0.75, 0.5, 0.25, "-c:a libvorbis", "-metadata title=Three -metadata artist=C"},
        {"four.mp3", 0.5, 1.25, 0.75, "-c:a libmp3lame -b:a 128k", ""},
        {"five.wav", 0.0, 2.0, 0.0, "-c:a pcm_s16le", ""},
        {"six.flac", 1.0, 0.25, 1.0, "-c:a flac", ""},
    };
    // The same files twice, under other names: the list's and the ones imported one by one
    // share no kept result.
    for (const char* folder : {"list", "single"}) {
        fs::create_directories(dir.Path() / folder);
        ASSERT_TRUE(WriteFiles(dir.Path() / folder, specs));
    }
    for (const char* folder : {"list", "single"}) {
        // Unreadable even for root: a folder by the name of a file.
        fs::create_directories(dir.Path() / folder / "unreadable.mp3");
        std::ofstream(dir.Path() / folder / "not audio.wav") << "no sound here";
    }
    std::vector<std::string> names;
    for (int round = 0; round < 4; ++round) {
        for (const TSpec& s : specs) {
            names.push_back(s.name);
        }
        // Failures among them, each in its place.
        names.push_back(round % 2 == 0 ? "missing.mp3" : "unreadable.mp3");
        names.push_back(round % 2 == 0 ? "missing.wav" : "not audio.wav");
    }
    WriteList(dir.Path() / "list" / "list.m3u", names);

    const std::vector<TSeen> listed = LoadList(dir.Path() / "list" / "list.m3u");

    std::vector<TSeen> single;
    for (const std::string& name : names) {
        const std::string file = (dir.Path() / "single" / name).string();
        try {
            single.push_back(Seen(audio.Instance().GetFactory()->CreatePlaylistItemFromFile(file, AllFileImportTasks)));
        } catch (const std::exception& e) {
            // What the list reader makes of a failing entry; the folder is the one difference.
            std::string error = e.what();
            const std::string folder = (dir.Path() / "single").string();
            error.replace(error.find(folder), folder.size(), (dir.Path() / "list").string());
            single.push_back(TSeen{"M3U IMPORT ERROR: " + name, "", error});
        }
    }
    ASSERT_EQ(listed.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(listed[i], single[i]);
    }
    // The failures are there as such, and the files have what they hold.
    EXPECT_EQ(listed[6].title, "M3U IMPORT ERROR: missing.mp3");
    EXPECT_FALSE(listed[6].error.empty());
    EXPECT_EQ(listed[14].title, "M3U IMPORT ERROR: unreadable.mp3");
    EXPECT_EQ(listed[1].title, "Two");
    EXPECT_GT(listed[1].cueIn, 0);
    EXPECT_GT(listed[1].cueOut, listed[1].cueIn);
    EXPECT_GT(listed[0].duration, 0);
}

TEST_F(FileAnalysisTest, AFileIsAnalysedAgainOnlyWhenItChanged) {
    std::vector<TSpec> specs;
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        specs.push_back({"song" + std::to_string(i) + (i % 2 == 0 ? ".wav" : ".flac"), 0.25, 0.5 + 0.125 * i, 0.25,
                         i % 2 == 0 ? "-c:a pcm_s16le" : "-c:a flac", ""});
        names.push_back(specs.back().name);
    }
    ASSERT_TRUE(WriteFiles(dir.Path(), specs));
    WriteList(dir.Path() / "list.m3u", names);

    const std::uint64_t cues = AutoCueAnalyses();
    const std::uint64_t looks = FileLooks();
    const std::vector<TSeen> first = LoadList(dir.Path() / "list.m3u");
    EXPECT_EQ(AutoCueAnalyses() - cues, 8u);
    EXPECT_EQ(FileLooks() - looks, 8u);

    // Loaded again, and an entry inserted on its own: nothing is decoded again.
    EXPECT_EQ(LoadList(dir.Path() / "list.m3u"), first);
    audio.Instance().GetFactory()->CreatePlaylistItemFromFile((dir.Path() / names[3]).string(), AllFileImportTasks);
    EXPECT_EQ(AutoCueAnalyses() - cues, 8u);
    EXPECT_EQ(FileLooks() - looks, 8u);

    // One file rewritten with a longer lead (a new size), another only touched (a new
    // modification time): those two are analysed again, and the new content shows.
    ASSERT_TRUE(WriteFiles(dir.Path(), {{names[2], 1.0, 0.75, 0.25, "-c:a pcm_s16le", ""}}));
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.Path() / names[5]).c_str(), times, 0), 0);
    const std::vector<TSeen> again = LoadList(dir.Path() / "list.m3u");
    EXPECT_EQ(AutoCueAnalyses() - cues, 10u);
    EXPECT_EQ(FileLooks() - looks, 10u);
    EXPECT_GT(again[2].cueIn, first[2].cueIn);
    EXPECT_GT(again[2].duration, first[2].duration);
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 6u, 7u}) {
        EXPECT_EQ(again[i], first[i]) << names[i];
    }
}

} // namespace
} // namespace ondavera::test
