#pragma once

#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/object/interface_id.h"
#include "core/services/engine_intf.h"
#include "core/services/player_control_intf.h"
#include "playlist/playlists/playback_control_intf.h"
#include "remote/base_remote.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ondavera {

// Command codes of the console frames that the system sends or interprets.
inline constexpr std::uint8_t SAS_GET_DEVSTATUS = 1;
inline constexpr std::uint8_t SAS_DEVSTATUS = 2;
inline constexpr std::uint8_t SAS_GET_FADERSTATUS = 3;
inline constexpr std::uint8_t SAS_FADERSTATUS = 4;
inline constexpr std::uint8_t SAS_SELECT_SOURCE = 7;
inline constexpr std::uint8_t SAS_SOURCE_SELECTED = 8;
inline constexpr std::uint8_t SAS_SOURCE_DESELECTED = 10;
inline constexpr std::uint8_t SAS_SET_FADER_INPUT_GAIN = 11;
inline constexpr std::uint8_t SAS_SET_FADER_LEVEL = 14;
inline constexpr std::uint8_t SAS_SET_PRELISTEN1_ON = 22;
inline constexpr std::uint8_t SAS_SET_PRELISTEN1_OFF = 23;
inline constexpr std::uint8_t SAS_GET_FADER_LEVEL = 30;
inline constexpr std::uint8_t SAS_FADER_LEVEL = 31;
inline constexpr std::uint8_t SAS_SET_GPI = 33;
inline constexpr std::uint8_t SAS_GPI_EVENT = 34;
inline constexpr std::uint8_t SAS_GET_FADER_INPUT_GAIN = 43;
inline constexpr std::uint8_t SAS_FADER_INPUT_GAIN = 44;
inline constexpr std::uint8_t SAS_SET_FADER_START = 45;
inline constexpr std::uint8_t SAS_RESET = 114;
inline constexpr char SAS_STX = 0x02;
inline constexpr char SAS_ACK = 0x06;
inline constexpr char SAS_NAK = 0x15;
inline constexpr int SAS_MAX_GPI = 64;

enum TSASPlayerOption { spoPFL, spoUsePause };
using TSASPlayerOptions = TEnumSet<TSASPlayerOption>;
inline constexpr TSASPlayerOptions AllSASPlayerOptions{0x3};

// A studio console's link to the players: which console source and GPI each player is bound
// to, the command texts of the GPIs, and the operations that drive the console by source name.
// Playlist and player indexes are from 0, GPI numbers from 1 to 64; other indexes raise
// ERangeError.
class ISASRemote : public virtual IInterface {
public:
    virtual std::string GetPlayerSourceName(int iPlaylist, int iPlayer) = 0;
    virtual void SetPlayerSourceName(int iPlaylist, int iPlayer, const std::string& iValue) = 0;
    virtual std::uint8_t GetPlayerGPI(int iPlaylist, int iPlayer) = 0;
    virtual void SetPlayerGPI(int iPlaylist, int iPlayer, std::uint8_t iValue) = 0;
    virtual TSASPlayerOptions GetPlayerOptions(int iPlaylist, int iPlayer) = 0;
    virtual void SetPlayerOptions(int iPlaylist, int iPlayer, TSASPlayerOptions iValue) = 0;
    virtual std::string GetGPIOnCommand(int iIndex) = 0;
    virtual void SetGPIOnCommand(int iIndex, const std::string& iValue) = 0;
    virtual std::string GetGPIOffCommand(int iIndex) = 0;
    virtual void SetGPIOffCommand(int iIndex, const std::string& iValue) = 0;
    // A new copy.
    virtual Ref<IStrings> GetOtherSources() = 0;
    virtual void SetOtherSources(const Ref<IStrings>& iValue) = 0;
    // One frame as it stands; data of at most 254 bytes.
    virtual void SendCommand(std::uint8_t iCommand, const std::string& iData) = 0;
    // The fader the console put the source on (names compared without regard to case); 0 when
    // it is not on one.
    virtual std::uint8_t GetFader(const std::string& iSourceName) = 0;
    // The other sources and the players' sources, sorted without regard to case, each once.
    virtual Ref<IStrings> GetAllSources() = 0;
    // The operations below raise "SAS: Unknown source: \"%s\"" for a source without a fader.
    virtual void SetFaderInputGain(const std::string& iSourceName, std::int8_t iLevel) = 0;
    // iFadeTime counts units of 40 ms.
    virtual void SetFaderLevel(const std::string& iSourceName, std::int8_t iLevel,
                               std::uint16_t iFadeTime) = 0;
    virtual void SetPrelisten1On(const std::string& iSourceName) = 0;
    virtual void SetPrelisten1Off(const std::string& iSourceName) = 0;
    virtual void SetGPI(std::uint8_t iNumber, std::uint8_t iValue) = 0;
    virtual void SetFaderStart(const std::string& iSourceName, std::uint8_t iStatus) = 0;
    virtual void FetchFaderStatus(const std::string& iSourceName) = 0;
    // What the console last reported; never waits.
    virtual std::uint8_t GetFaderStatus(const std::string& iSourceName) = 0;
    virtual void FetchFaderLevel(const std::string& iSourceName) = 0;
    virtual std::int8_t GetFaderLevel(const std::string& iSourceName) = 0;
};
ONDAVERA_INTERFACE(ISASRemote, "{4D68E450-4D2D-4159-999F-B197B4B045FB}")

// One frame: STX, LEN (command and data bytes), command, data, checksum (command + data +
// checksum = 0 mod 256).
std::string SASFrame(std::uint8_t Command, const std::string& Data);

// Base of the console remotes: the frame protocol over a transport that supplies WriteData and
// feeds ReceiveData, the fader table the console reports, and the players' bindings.
//
// Locks: the remote's lock guards every table; the transport's own lock is taken inside
// WriteData only. The engine and its players rank outside the remotes, so the remote never
// calls them under its lock: players are looked up before Start takes it, and the player
// commands a frame asks for run in frame order right after the lock is released.
class TBaseSASRemote : public TBaseRemote, public virtual ISASRemote {
public:
    explicit TBaseSASRemote(IInstanceData* instance);

    std::string GetPlayerSourceName(int iPlaylist, int iPlayer) override;
    void SetPlayerSourceName(int iPlaylist, int iPlayer, const std::string& iValue) override;
    std::uint8_t GetPlayerGPI(int iPlaylist, int iPlayer) override;
    void SetPlayerGPI(int iPlaylist, int iPlayer, std::uint8_t iValue) override;
    TSASPlayerOptions GetPlayerOptions(int iPlaylist, int iPlayer) override;
    void SetPlayerOptions(int iPlaylist, int iPlayer, TSASPlayerOptions iValue) override;
    std::string GetGPIOnCommand(int iIndex) override;
    void SetGPIOnCommand(int iIndex, const std::string& iValue) override;
    std::string GetGPIOffCommand(int iIndex) override;
    void SetGPIOffCommand(int iIndex, const std::string& iValue) override;
    Ref<IStrings> GetOtherSources() override;
    void SetOtherSources(const Ref<IStrings>& iValue) override;
    void SendCommand(std::uint8_t iCommand, const std::string& iData) override;
    std::uint8_t GetFader(const std::string& iSourceName) override;
    Ref<IStrings> GetAllSources() override;
    void SetFaderInputGain(const std::string& iSourceName, std::int8_t iLevel) override;
    void SetFaderLevel(const std::string& iSourceName, std::int8_t iLevel, std::uint16_t iFadeTime) override;
    void SetPrelisten1On(const std::string& iSourceName) override;
    void SetPrelisten1Off(const std::string& iSourceName) override;
    void SetGPI(std::uint8_t iNumber, std::uint8_t iValue) override;
    void SetFaderStart(const std::string& iSourceName, std::uint8_t iStatus) override;
    void FetchFaderStatus(const std::string& iSourceName) override;
    std::uint8_t GetFaderStatus(const std::string& iSourceName) override;
    void FetchFaderLevel(const std::string& iSourceName) override;
    std::int8_t GetFaderLevel(const std::string& iSourceName) override;

    // Each sizes the player table to the engine first, outside the lock.
    void LoadConfig(const std::string& iSection) override;
    void SaveConfig(const std::string& iSection) override;
    // Looks the bound players up before the lock is taken; DoStart links them.
    void Start() override;
    void HandleMessage(const Ref<IBaseMessage>& message) override;

protected:
    struct TFaderInfo {
        std::string Name;
        std::uint8_t Status = 0;
        std::int8_t Level = 0;
    };
    struct TPlayerConfig {
        std::string SourceName;
        std::uint8_t GPI = 0;
        TSASPlayerOptions Options = AllSASPlayerOptions;
        // While started and bound: the player and the playlist that owns it (which keeps the
        // player alive).
        Ref<IPlaybackControl> Control;
        Ref<IPlayerControl> Player;
    };

    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

    // Under the lock: logs, frames and writes.
    void SendFrame(std::uint8_t Command, const std::string& Data);
    // Under the lock, one thread at a time: consumes every complete frame of the buffer.
    void ReceiveData(const std::string& Chunk);
    // The transport writes the bytes in one piece, or raises.
    virtual void WriteData(const std::string& Bytes) = 0;
    virtual void HandleFrame(std::uint8_t Command, const std::string& Data);
    // Under the lock: resets the console and selects every bound and other source.
    void AfterConnect();
    // Under the lock.
    void ClearFaders();
    // Outside the lock: the player commands that handled frames asked for, in order. Runs
    // them all; the first failure is raised afterwards.
    void RunPlayerCommands();
    // Outside the lock: sizes the player table to the engine's playlists and players.
    void FitPlayerTable();
    // Outside the lock: takes the lock, feeds the chunk and runs the player commands.
    void ReceiveChunk(const std::string& Chunk);

private:
    struct TPlayerCommandRequest {
        int playlist;
        int player;
        TPlayerCommand command;
    };
    struct TPlayerLink {
        int playlist;
        int player;
        Ref<IPlaybackControl> control;
        Ref<IPlayerControl> object;
    };

    // Under the lock.
    void Resize(const std::vector<int>& shape);
    TPlayerConfig& Config(int playlist, int player);
    std::string& GPICommand(std::array<std::string, SAS_MAX_GPI>& texts, int index);
    // Outside the lock: take it.
    std::string ReadGPICommand(std::array<std::string, SAS_MAX_GPI>& texts, int index);
    void WriteGPICommand(std::array<std::string, SAS_MAX_GPI>& texts, int index, const std::string& value);
    std::uint8_t FaderOf(const std::string& name);
    // The first matching player of the last playlist that has one; false when none.
    template <class Match> bool FindPlayer(Match match, int& playlist, int& player);
    void RequestPlayerCommand(int playlist, int player, TPlayerCommand command);
    void SystemLog(TLogCategory category, const std::string& text);
    void SelectSource(const std::string& name);

    std::string receiveBuffer_;
    std::array<TFaderInfo, 256> faders_;
    // Source name and fader, names compared without regard to case.
    std::vector<std::pair<std::string, int>> sourceFaders_;
    std::vector<std::string> otherSources_;
    std::vector<std::vector<TPlayerConfig>> playerConfigs_;
    std::array<std::string, SAS_MAX_GPI> gpiOnCommands_;
    std::array<std::string, SAS_MAX_GPI> gpiOffCommands_;
    Ref<IEngine> engine_;

    // Handed from Start to DoStart, under the lock.
    std::vector<TPlayerLink> links_;
    Ref<IEngine> startEngine_;
    std::vector<int> shape_;

    // A leaf lock: taken under the remote's lock and alone.
    std::mutex requestsMutex_;
    std::vector<TPlayerCommandRequest> requests_;
};

} // namespace ondavera
