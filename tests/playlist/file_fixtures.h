#pragma once

#include "core/instance/database_list.h"
#include "core/log/logger.h"
#include "core/services/audio_device_intf.h"
#include "playlist/items/file_item.h"
#include "playlist/sources/audio_source.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondavera::test {

// Audio files made once per test program with the encoders Debian ships: 3.5 s of a tone
// (so every length reads as 3 whole seconds), as MP3 in several forms, WAV, FLAC and Ogg.
struct TAudioFiles {
    std::string wav;
    std::string flac;
    std::string ogg;
    std::string cbr;        // 64 kbps, with an Info header
    std::string vbr;        // variable bit rate, with a Xing header
    std::string vbrBare;    // variable bit rate without a Xing or LAME header
    std::string cbrBare;    // 128 kbps without an Info header
    std::string quietStart; // 1 s of silence, then 2.5 s of noise, VBR without a header
    std::string mpeg2;      // 22.05 kHz (MPEG 2 layer III), with a Xing header
    std::string withID3v1;  // the CBR file with an ID3v1 tag written by the encoder
    std::string shortFile;  // 2.9 s, CBR with an Info header
    std::string longFile;   // 10.5 s, CBR with an Info header
};
const TAudioFiles& AudioFiles();

// The whole content of a file; empty when it cannot be read.
std::string ReadAll(const std::string& fileName);
void WriteAll(const std::string& fileName, const std::string& bytes);
// The MPEG frames of a file: what follows its leading ID3v2 tag and comes before an ID3v1 tag.
std::string MpegFrames(const std::string& fileName);
// Open file descriptors of this process.
int OpenFileCount();

// Hand-made ID3 tags, as taggers write them.
namespace id3 {
std::string SyncSafe(std::uint32_t value);
std::string BigEndian(std::uint32_t value, int bytes);
// A frame of version 2.4 (sizes in sync-safe form), 2.3 or 2.2 (three-letter identifier).
std::string Frame24(const std::string& id, const std::string& payload);
std::string Frame23(const std::string& id, const std::string& payload);
std::string Frame22(const std::string& id, const std::string& payload);
// Text payloads: UTF-8 (entries separated by NUL) or Latin-1.
std::string Utf8Text(const std::vector<std::string>& entries);
std::string Latin1Text(const std::string& text);
std::string UserText(const std::string& description, const std::string& value);
std::string Comment(const std::string& description, const std::string& text);
// A whole tag: header of `version` with `flags`, then `body`.
std::string Tag(int version, int flags, const std::string& body);
// The 128 bytes of an ID3v1.1 tag.
std::string ID3v1(const std::string& title, const std::string& artist, const std::string& comment, int genre);
} // namespace id3

// The source a test output builds: it keeps what it plays open, as a decoder does, and
// reports the duration the output was told.
class TCheckSource final : public TBaseAudioSource, public virtual ICueableAudioSource {
public:
    TCheckSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IOndaveraStream> stream, int fd,
                 TTimeValue duration);
    ~TCheckSource() override;

    std::uint8_t GetVolume() override { return 100; }
    void SetVolume(std::uint8_t) override {}
    TTimeValue GetDuration() override { return duration_; }
    TTimeValue GetPosition() override { return TTimeValue{0}; }
    void SetPosition(TTimeValue) override {}
    void SetCueData(const Ref<ICueData>& iValue) override { TBaseAudioSource::SetCueData(iValue); }

protected:
    void DoStart() override {}
    void DoPause() override {}
    void DoStop() override {}
    void DoFadeOut(TTimeValue) override {}

private:
    Ref<IOndaveraStream> stream_;
    int fd_;
    TTimeValue duration_;
};

// An output that records what it is asked to build and answers check sources of `duration`.
// A file source opens the file and fails as a decoder would when it cannot.
class TCheckDevice final : public TInstanceObject, public virtual IAudioDevice {
public:
    explicit TCheckDevice(IInstanceData* instance) : TInstanceObject(instance) {}

    std::string GetID() override { return "Check:0"; }
    std::string GetDisplayName() override { return "Check output"; }
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) override;
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>&, const std::string&) override;
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) override;
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                        const Ref<IOndaveraStream>& iStream) override;

    std::vector<std::string> calls;
    TTimeValue duration{0};
};

// The device assignment: every key builds the one check output, and the keys asked are kept.
class TCheckDeviceConfig final : public TInstanceObject, public virtual IAudioDeviceConfig {
public:
    TCheckDeviceConfig(IInstanceData* instance, Ref<TCheckDevice> device)
        : TInstanceObject(instance), device_(std::move(device)) {}

    Ref<IAudioDevice> GetDevice(TPlayerType, int, int, int, bool) override { return nullptr; }
    void SetDevice(TPlayerType, int, int, int, bool, const Ref<IAudioDevice>&) override {}
    Ref<IAudioDevice> BuildDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                  bool iPFL) override;
    Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType, int, int, bool) override { return nullptr; }
    void LoadConfig() override {}
    void SaveConfig() override {}

    std::vector<std::string> keys;

private:
    Ref<TCheckDevice> device_;
};

// The instance of the file tests: the item classes (the file item among them), the MPEG
// handler, the factory's model objects, a real logger, and file import options, metadata
// folder and device assignment the test chooses.
class TFileItemInstance final : public TServiceInstance {
public:
    TFileItemInstance();
    ~TFileItemInstance() override;

    TFileImportOptions GetFileImportOptions() override { return importOptions; }
    std::string GetVQMFolder() override { return vqmFolder; }
    Ref<IAudioDeviceConfig> GetDeviceConfig() override { return deviceConfig; }
    Ref<IDatabaseList> GetDatabases() override { return databases; }

    // The system log entries of the category, in order.
    std::vector<std::string> SystemLog(TLogCategory category);

    TFileImportOptions importOptions = DefaultFileImportOptions;
    std::string vqmFolder;
    Ref<IAudioDeviceConfig> deviceConfig;
    Ref<IDatabaseList> databases;
    Ref<TLogger> logger;
};

// A file item on `fileName`, as the factory's plain class makes it.
Ref<IFilePlaylistItem> NewFileItem(IInstanceData* instance, const std::string& fileName);

TTimeValue Seconds(double seconds);

} // namespace ondavera::test
