/*
 * Supplies what the playlist file tests run against: encoded audio files, hand-made ID3 bytes, an
 * output that records its calls, and an instance wired with the file item classes. The audio set
 * is made on first use by running a command list through the fixture cache, keyed by the text of
 * those commands, and is then shared by the whole process. The ID3 helpers nest: a payload goes
 * into a frame, frames form a tag's body, and the tag goes in front of MPEG bytes. Sources built
 * for files hold a real descriptor, so a count of open descriptors shows those still alive.
 */
#include "file_fixtures.h"

#include "core/log/file_manager.h"
#include "core/log/log_entry.h"
#include "playlist/actions/action.h"
#include "playlist/files/file_import.h"
#include "playlist/files/mp3_file_type_handler.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/item_classes.h"
#include "support/child_process.h"
#include "support/fixture_cache.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace ondavera::test {

namespace {

// The commands that make the files; "@" stands for the folder they go to.
const std::vector<std::vector<std::string>>& Recipe() {
    // The order matters, because later commands read what earlier ones wrote: quiet.wav joins 1 s
    // of silence and 2.5 s of noise, mixed.wav joins two parts of 1.75 s, and both come to 3.5 s
    // like tone.wav.
    static const std::vector<std::vector<std::string>> commands = {
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@tone.wav", "synth", "3.5", "sine", "440", "vol", "0.5"},
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@silence.wav", "trim", "0", "1"},
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@noise.wav", "synth", "2.5", "pinknoise", "vol", "0.5"},
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@tone1.wav", "synth", "1.75", "sine", "440", "vol", "0.5"},
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@noise1.wav", "synth", "1.75", "pinknoise", "vol",
         "0.5"},
        {"sox", "@silence.wav", "@noise.wav", "@quiet.wav"},
        {"sox", "@tone1.wav", "@noise1.wav", "@mixed.wav"},
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@short.wav", "synth", "2.9", "sine", "440", "vol", "0.5"},
        {"flac", "--silent", "-f", "-o", "@tone.flac", "@tone.wav"},
        {"oggenc", "--quiet", "-o", "@tone.ogg", "@tone.wav"},
        {"lame", "--quiet", "-b", "64", "@tone.wav", "@cbr.mp3"},
        {"lame", "--quiet", "-V", "2", "@mixed.wav", "@vbr.mp3"},
        {"lame", "--quiet", "-t", "-V", "2", "@mixed.wav", "@vbr-bare.mp3"},
        {"lame", "--quiet", "-t", "-b", "128", "@tone.wav", "@cbr-bare.mp3"},
        {"lame", "--quiet", "-t", "-V", "2", "@quiet.wav", "@quiet.mp3"},
        {"lame", "--quiet", "--resample", "22.05", "-V", "4", "@tone.wav", "@mpeg2.mp3"},
        {"lame", "--quiet", "-b", "64", "--id3v1-only", "--tt", "V1 Title", "--ta", "V1 Artist", "--tc", "12/30",
         "--tg", "13", "@tone.wav", "@v1.mp3"},
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@long.wav", "synth", "10.5", "sine", "440", "vol", "0.5"},
        {"lame", "--quiet", "-b", "64", "@long.wav", "@long.mp3"},
        {"lame", "--quiet", "-b", "64", "@short.wav", "@short.mp3"},
    };
    return commands;
}

// Encoding them takes seconds under the sanitizers: one set serves every test process.
TAudioFiles MakeAudioFiles() {
    // The cache key is the recipe itself, so editing a command changes it. NUL ends each argument
    // and a newline each command; without them "ab", "c" and "a", "bc" would give the same key.
    // The "@" stays in the key, which keeps it independent of the folder.
    std::string recipe;
    for (const auto& command : Recipe()) {
        for (const std::string& arg : command) {
            recipe += arg + '\0';
        }
        recipe += '\n';
    }
    std::string failed;
    const std::string f = CachedFixtureFolder(recipe, [&](const std::string& folder) {
        // Each command is copied, since its arguments are rewritten here while the shared recipe
        // must keep its "@".
        for (std::vector<std::string> command : Recipe()) {
            for (std::string& arg : command) {
                // With the folder "/x/", "@tone.wav" becomes "/x/tone.wav"; the folder therefore
                // has to end in a slash, here and where the paths are put together below.
                if (arg.starts_with('@')) {
                    arg = folder + arg.substr(1);
                }
            }
            if (RunTool(command) != 0) {
                failed = command[0] + " " + command.back();
                return false;
            }
        }
        return true;
    });
    // This reports the failure without stopping: the paths below are then bare names such as
    // "tone.wav".
    EXPECT_FALSE(f.empty()) << "failed: " << failed;
    TAudioFiles files;
    files.wav = f + "tone.wav";
    files.flac = f + "tone.flac";
    files.ogg = f + "tone.ogg";
    files.cbr = f + "cbr.mp3";
    files.vbr = f + "vbr.mp3";
    files.vbrBare = f + "vbr-bare.mp3";
    files.cbrBare = f + "cbr-bare.mp3";
    files.quietStart = f + "quiet.mp3";
    files.mpeg2 = f + "mpeg2.mp3";
    files.withID3v1 = f + "v1.mp3";
    files.longFile = f + "long.mp3";
    files.shortFile = f + "short.mp3";
    return files;
}

} // namespace

const TAudioFiles& AudioFiles() {
    // The static local is set up once, even when threads race for the first call, and the
    // reference stays valid until the program ends.
    static const TAudioFiles files = MakeAudioFiles();
    return files;
}

std::string ReadAll(const std::string& fileName) {
    // When the file cannot be opened nothing is inserted into `out`, which leaves the empty
    // string.
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string& fileName, const std::string& bytes) {
    // The stream closes on return, so a caller may read or import the file right away.
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string MpegFrames(const std::string& fileName) {
    std::string bytes = ReadAll(fileName);
    // An ID3v1 tag is the last 128 bytes and starts with "TAG". The size test comes first, because
    // the subtraction would wrap around on a shorter file.
    if (bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0) {
        bytes.resize(bytes.size() - 128);
    }
    if (bytes.size() >= 10 && bytes.compare(0, 3, "ID3") == 0) {
        // Going through unsigned char keeps bytes from 0x80 up from turning into large values by
        // sign extension.
        const auto b = [&](int i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
        };
        // Four groups of seven bits, highest first: the bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257.
        // The size leaves out the ten header bytes, so 267 bytes are cut.
        const std::uint32_t size = (b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
        bytes.erase(0, 10 + size);
    }
    return bytes;
}

int OpenFileCount() {
    int count = 0;
    // The listing holds a descriptor of its own and counts it too, so compare two results with
    // each other rather than with a fixed number.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

namespace id3 {

// Puts seven bits in each byte, the lowest last: 257 becomes 0, 0, 2, 1. Bits above the 28th are
// lost.
std::string SyncSafe(std::uint32_t value) {
    std::string s(4, '\0');
    for (int i = 3; i >= 0; --i) {
        s[i] = static_cast<char>(value & 0x7F);
        value >>= 7;
    }
    return s;
}

// Keeps the lowest `bytes` bytes, highest first: 257 in three bytes is 0, 1, 1. A value that needs
// more loses its top.
std::string BigEndian(std::uint32_t value, int bytes) {
    std::string s(static_cast<std::size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i) {
        s[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return s;
}

std::string Frame24(const std::string& id, const std::string& payload) {
    return id + SyncSafe(static_cast<std::uint32_t>(payload.size())) + std::string(2, '\0') + payload;
}

// Differs from version 2.4 in the size alone: 200 bytes are written as 0, 0, 0, 200 here and as 0,
// 0, 1, 72 there. The two forms agree below 128, so only longer payloads tell them apart.
std::string Frame23(const std::string& id, const std::string& payload) {
    return id + BigEndian(static_cast<std::uint32_t>(payload.size()), 4) + std::string(2, '\0') + payload;
}

// This version has three size bytes and no flag bytes, which makes a header of six bytes instead
// of ten.
std::string Frame22(const std::string& id, const std::string& payload) {
    return id + BigEndian(static_cast<std::uint32_t>(payload.size()), 3) + payload;
}

// The leading 3 marks UTF-8. NUL stands between entries and not after the last, so "a" and "b"
// give 3, 'a', 0, 'b'.
std::string Utf8Text(const std::vector<std::string>& entries) {
    std::string payload = "\x03";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        payload += (i ? std::string(1, '\0') : std::string()) + entries[i];
    }
    return payload;
}

// The zero byte marks Latin-1. The text is not converted, so the caller passes Latin-1 bytes.
std::string Latin1Text(const std::string& text) {
    return std::string(1, '\0') + text;
}

std::string UserText(const std::string& description, const std::string& value) {
    return "\x03" + description + std::string(1, '\0') + value;
}

std::string Comment(const std::string& description, const std::string& text) {
    // The literal is split because "\x03eng" would take the "e" as another hex digit.
    return "\x03"
           "eng" +
           description + std::string(1, '\0') + text;
}

// The zero after the version is the revision. The size covers the body without the ten header
// bytes, and `flags` only sets the byte: the body must already have the form they announce.
std::string Tag(int version, int flags, const std::string& body) {
    return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
           SyncSafe(static_cast<std::uint32_t>(body.size())) + body;
}

std::string ID3v1(const std::string& title, const std::string& artist, const std::string& comment,
                  int genre) {
    // Cuts or pads with NUL to the exact width, so that the parts add up to 3 + 30 + 30 + 30 + 4 +
    // 28 + 3 = 128 bytes. The zero after the comment marks the next byte as a track number, here
    // 1.
    const auto field = [](const std::string& text, std::size_t width) {
        std::string f = text.substr(0, width);
        f.resize(width, '\0');
        return f;
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field("", 30) + field("2001", 4) +
           field(comment, 28) + std::string(1, '\0') + std::string(1, '\x01') + static_cast<char>(genre);
}

} // namespace id3

TCheckSource::TCheckSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IOndaveraStream> stream,
                           int fd, TTimeValue duration)
    : TBaseAudioSource(instance, std::move(item)), stream_(std::move(stream)), fd_(fd), duration_(duration) {}

TCheckSource::~TCheckSource() {
    // The source owns the descriptor it was given; -1 means it has none, as for streams.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Ref<IAudioSource> TCheckDevice::BuildFileSource(const Ref<IPlaylistItem>& iItem,
                                                const std::string& iFilename) {
    // Noted before the open, so an attempt that fails is in `calls` as well.
    calls.push_back("file " + iFilename);
    const int fd = ::open(iFilename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw EOndavera("Cannot open " + iFilename);
    }
    // The duration is copied now: changing the device's value later affects only sources built
    // after that.
    return Ref<IAudioSource>(MakeRef<TCheckSource>(Instance(), iItem, nullptr, fd, duration));
}

Ref<IAudioSource> TCheckDevice::BuildNetworkFileSource(const Ref<IPlaylistItem>&, const std::string& iURL) {
    calls.push_back("network file " + iURL);
    throw EOndavera("not here");
}

Ref<IAudioSource> TCheckDevice::BuildURLSource(const Ref<IPlaylistItem>&, const std::string& iURL) {
    calls.push_back("url " + iURL);
    throw EOndavera("not here");
}

Ref<IAudioSource> TCheckDevice::BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                                  const Ref<IOndaveraStream>& iStream) {
    calls.push_back("stream");
    return Ref<IAudioSource>(MakeRef<TCheckSource>(Instance(), iItem, iStream, -1, duration));
}

Ref<IAudioDevice> TCheckDeviceConfig::BuildDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex,
                                                  int iRegion, bool iPFL) {
    // One line for each request, such as "0 1 2 3 pfl"; whatever the key, the same device is
    // returned.
    keys.push_back(std::to_string(iPlayerType) + " " + std::to_string(iParentIndex) + " " +
                   std::to_string(iIndex) + " " + std::to_string(iRegion) + " " + (iPFL ? "pfl" : "normal"));
    return Ref<IAudioDevice>(device_);
}

TFileItemInstance::TFileItemInstance() {
    RegisterCueDataClasses(Factory());
    RegisterNonFileItemClasses(Factory());
    RegisterFileItemClass(Factory());
    Factory().RegisterClass(FactoryCategory::IFileTypeHandler,
                            TMP3FileTypeHandler::GetFactoryClass<TMP3FileTypeHandler>());
    InstallModelObjects();
    // The concrete type is kept next to the interface given to the base, because SystemLog reads
    // the entries through it.
    logger = MakeRef<TLogger>(this);
    SetLogger(Ref<ILogger>(logger));
}

TFileItemInstance::~TFileItemInstance() {
    // Work still pending may use the logger, the device assignment or the databases, so it has to
    // finish before they are let go.
    WaitUntilIdle();
    SetLogger(nullptr);
    logger = nullptr;
    deviceConfig = nullptr;
    databases = nullptr;
}

std::vector<std::string> TFileItemInstance::SystemLog(TLogCategory category) {
    std::vector<std::string> texts;
    Ref<ILogEntryList> entries = logger->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        Ref<ILogEntry> entry = entries->GetItem(i);
        if (entry->GetCategory() == category) {
            texts.push_back(entry->GetMessage());
        }
    }
    return texts;
}

// The item is made directly and not through the factory's import, so no import task runs on the
// file.
Ref<IFilePlaylistItem> NewFileItem(IInstanceData* instance, const std::string& fileName) {
    Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(instance));
    item->SetFilename(fileName);
    return item;
}

TTimeValue Seconds(double seconds) {
    // The cast cuts towards zero, so half a unit is added away from zero first. Without it a
    // product that falls just short of a whole number would lose one unit and fail an exact
    // comparison.
    return TTimeValue{static_cast<std::int64_t>(seconds * TimeValuesPerSecond + (seconds >= 0 ? 0.5 : -0.5))};
}

} // namespace ondavera::test
