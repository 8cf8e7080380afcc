/*
 * Exchanges checksummed frames with a mixing console and ties console sources to players. Received
 * bytes gather in receiveBuffer_, ReceiveData cuts them into frames, and HandleFrame updates two
 * fader tables: sourceFaders_ leads from name to fader, faders_ from fader to its state. Player
 * commands are only queued there and run by RunPlayerCommands once the update scope has closed. In
 * the other direction, PFL messages of players arrive in ProcessMessage and leave as frames. The
 * size of the player table comes from the engine, which must be asked before a scope of the remote
 * is opened.
 */
#include "remote/sas_remote.h"

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/platform/debug_log.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "core/text/utils.h"
#include "remote/player_access.h"

#include <algorithm>
#include <exception>
#include <span>

namespace ondavera {

namespace {

// Every bit set: a change to the settings here is not broken down by field.
constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;
// LEN counts the command byte too, so 254 data bytes give 255, the largest value one byte can
// hold.
constexpr std::size_t kMaxData = 254;

std::string HexOf(std::uint8_t command, const std::string& data) {
    std::string body(1, static_cast<char>(command));
    body += data;
    return BytesToHexStr(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// Keeps the low eight bits, which turns negative levels into two's complement: -10 becomes F6. Of
// a wider value only the last byte is left, so 1000 (03E8) gives E8.
std::string Byte(int value) {
    return std::string(1, static_cast<char>(value & 0xFF));
}

// The source name as the console reports it: blanks and control characters cut at both ends.
std::string TrimName(const std::string& raw) {
    // The casts to unsigned char matter: with a signed char, bytes from 80 up would count as less
    // than a blank and be cut off as well. A name made of blanks alone becomes empty.
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= ' ') {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= ' ') {
        --end;
    }
    return raw.substr(begin, end - begin);
}

// The playlists and their players of the engine, or of the settings while none runs; empty
// when the instance answers neither. Called outside every remote lock: the engine ranks first.
bool EngineShape(IInstanceData* instance, std::vector<int>& shape) {
    Ref<IEngineInfo> info = instance ? instance->GetEngineInfo() : nullptr;
    if (!info) {
        return false;
    }
    // An engine that throws while being asked counts as no answer, so FitPlayerTable keeps the
    // table it has.
    try {
        const int count = info->GetPlaybackControlCount();
        shape.clear();
        for (int i = 0; i < count; ++i) {
            // A negative count must not get through: Resize converts to size_t, where -1 would
            // become an enormous row.
            shape.push_back(std::max(0, info->GetPlayerCount(i)));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// Builds STX, LEN, command, data and checksum. LEN covers command and data; the checksum brings
// the sum of command, data and itself to a multiple of 256. Command 10 with data 01 (hex) has LEN
// 02 and sum 11, so the checksum is EF. Data longer than 254 bytes would overflow LEN, which
// SendFrame rules out beforehand.
std::string SASFrame(std::uint8_t Command, const std::string& Data) {
    unsigned sum = Command;
    for (const char c : Data) {
        sum += static_cast<unsigned char>(c);
    }
    std::string frame;
    frame.reserve(Data.size() + 4);
    frame += SAS_STX;
    frame += static_cast<char>(Data.size() + 1);
    frame += static_cast<char>(Command);
    frame += Data;
    // The outer remainder covers a sum that already is a multiple of 256: 256 - 0 would not fit
    // the byte and has to become 0.
    frame += static_cast<char>((256 - sum % 256) % 256);
    return frame;
}

TBaseSASRemote::TBaseSASRemote(IInstanceData* instance) : TBaseRemote(instance) {
    // Nobody else sees the object yet: no lock.
    if (EngineShape(instance, shape_)) {
        Resize(shape_);
    }
}

// ---- the player table

void TBaseSASRemote::Resize(const std::vector<int>& shape) {
    // Bindings inside the new shape are kept, those outside it are dropped, and new cells start
    // with defaults. The shape {2, 1} means two players in playlist 0 and one in playlist 1.
    playerConfigs_.resize(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        playerConfigs_[i].resize(static_cast<std::size_t>(shape[i]));
    }
}

// Asks the engine first and opens the update scope afterwards, keeping the lock order that
// EngineShape requires. When there is no answer the table stays as it was.
void TBaseSASRemote::FitPlayerTable() {
    std::vector<int> shape;
    if (!EngineShape(Instance(), shape)) {
        return;
    }
    UpdateScope update(*this);
    shape_ = std::move(shape);
    Resize(shape_);
    update.End();
}

// The reference points into the table, so it holds only until the next Resize and must be used
// within the caller's scope. Indexes count from 0; anything outside the table raises ERangeError.
TBaseSASRemote::TPlayerConfig& TBaseSASRemote::Config(int playlist, int player) {
    if (playlist < 0 || playlist >= static_cast<int>(playerConfigs_.size())) {
        throw ERangeError();
    }
    auto& row = playerConfigs_[static_cast<std::size_t>(playlist)];
    if (player < 0 || player >= static_cast<int>(row.size())) {
        throw ERangeError();
    }
    return row[static_cast<std::size_t>(player)];
}

// GPI numbers count from 1 and the array from 0, so GPI 1 is texts[0] and GPI 0 is an error.
std::string& TBaseSASRemote::GPICommand(std::array<std::string, SAS_MAX_GPI>& texts, int index) {
    if (index < 1 || index > SAS_MAX_GPI) {
        throw ERangeError();
    }
    return texts[static_cast<std::size_t>(index - 1)];
}

std::string TBaseSASRemote::GetPlayerSourceName(int iPlaylist, int iPlayer) {
    ReadScope read(*this);
    return Config(iPlaylist, iPlayer).SourceName;
}

// A bad index throws before anything is altered, and writing the same value again does not mark
// the settings as changed. The GPI and options setters follow the same pattern.
void TBaseSASRemote::SetPlayerSourceName(int iPlaylist, int iPlayer, const std::string& iValue) {
    UpdateScope update(*this);
    std::string& field = Config(iPlaylist, iPlayer).SourceName;
    if (field != iValue) {
        field = iValue;
        AddChangeFlags(kAllChanged);
    }
    update.End();
}

std::uint8_t TBaseSASRemote::GetPlayerGPI(int iPlaylist, int iPlayer) {
    ReadScope read(*this);
    return Config(iPlaylist, iPlayer).GPI;
}

void TBaseSASRemote::SetPlayerGPI(int iPlaylist, int iPlayer, std::uint8_t iValue) {
    UpdateScope update(*this);
    std::uint8_t& field = Config(iPlaylist, iPlayer).GPI;
    if (field != iValue) {
        field = iValue;
        AddChangeFlags(kAllChanged);
    }
    update.End();
}

TSASPlayerOptions TBaseSASRemote::GetPlayerOptions(int iPlaylist, int iPlayer) {
    ReadScope read(*this);
    return Config(iPlaylist, iPlayer).Options;
}

void TBaseSASRemote::SetPlayerOptions(int iPlaylist, int iPlayer, TSASPlayerOptions iValue) {
    UpdateScope update(*this);
    TSASPlayerOptions& field = Config(iPlaylist, iPlayer).Options;
    if (!(field == iValue)) {
        field = iValue;
        AddChangeFlags(kAllChanged);
    }
    update.End();
}

std::string TBaseSASRemote::ReadGPICommand(std::array<std::string, SAS_MAX_GPI>& texts, int index) {
    ReadScope read(*this);
    return GPICommand(texts, index);
}

// Marks the settings as changed even if the text is the same, unlike the player setters.
void TBaseSASRemote::WriteGPICommand(std::array<std::string, SAS_MAX_GPI>& texts, int index,
                                     const std::string& value) {
    UpdateScope update(*this);
    GPICommand(texts, index) = value;
    AddChangeFlags(kAllChanged);
    update.End();
}

std::string TBaseSASRemote::GetGPIOnCommand(int iIndex) {
    return ReadGPICommand(gpiOnCommands_, iIndex);
}

void TBaseSASRemote::SetGPIOnCommand(int iIndex, const std::string& iValue) {
    WriteGPICommand(gpiOnCommands_, iIndex, iValue);
}

std::string TBaseSASRemote::GetGPIOffCommand(int iIndex) {
    return ReadGPICommand(gpiOffCommands_, iIndex);
}

void TBaseSASRemote::SetGPIOffCommand(int iIndex, const std::string& iValue) {
    WriteGPICommand(gpiOffCommands_, iIndex, iValue);
}

// The caller gets its own copy, made after the scope is closed, so changes to the returned list
// don't reach the remote.
Ref<IStrings> TBaseSASRemote::GetOtherSources() {
    TStringList copy;
    {
        ReadScope read(*this);
        for (const std::string& name : otherSources_) {
            copy.Add(name);
        }
    }
    return TStringsAdapter::CreateCopy(copy);
}

void TBaseSASRemote::SetOtherSources(const Ref<IStrings>& iValue) {
    std::vector<std::string> names;
    // The caller's list is read into a local vector before the update scope opens, so no foreign
    // object is called inside it. A null list clears the names.
    if (iValue) {
        iValue->BeginRead();
        for (int i = 0; i < iValue->GetCount(); ++i) {
            names.push_back(iValue->GetItem(i));
        }
        iValue->EndRead();
    }
    UpdateScope update(*this);
    otherSources_ = std::move(names);
    AddChangeFlags(kAllChanged);
    update.End();
}

// Merges the other sources with the names bound to players, sorted by CompareText. With the others
// {"Mic", "cd"} and players bound to "CD" and "Tape", the result is cd, Mic, Tape. Only player
// names are checked for duplicates; repeats among the other sources stay.
Ref<IStrings> TBaseSASRemote::GetAllSources() {
    std::vector<std::string> all;
    {
        ReadScope read(*this);
        all = otherSources_;
        const auto before = [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; };
        std::stable_sort(all.begin(), all.end(), before);
        for (const auto& row : playerConfigs_) {
            for (const TPlayerConfig& config : row) {
                if (config.SourceName.empty()) {
                    continue;
                }
                // The binary search needs the same ordering as the sort above, and inserting at
                // the found position keeps the list sorted for the next name.
                const auto at = std::lower_bound(all.begin(), all.end(), config.SourceName, before);
                if (at == all.end() || !SameText(*at, config.SourceName)) {
                    all.insert(at, config.SourceName);
                }
            }
        }
    }
    TStringList list;
    for (const std::string& name : all) {
        list.Add(name);
    }
    return TStringsAdapter::CreateCopy(list);
}

// ---- the fader table

std::uint8_t TBaseSASRemote::GetFader(const std::string& iSourceName) {
    // 0 means that the console has not assigned the source to a fader; SAS_SOURCE_SELECTED never
    // stores 0, so it cannot be mistaken for a real one.
    ReadScope read(*this);
    for (const auto& [name, fader] : sourceFaders_) {
        if (SameText(name, iSourceName)) {
            return static_cast<std::uint8_t>(fader);
        }
    }
    return 0;
}

// For callers that cannot go on without a fader: 0 becomes an exception, so no frame is sent for a
// source the console has not confirmed. It is called inside an open scope while GetFader opens
// another, so scopes have to nest.
std::uint8_t TBaseSASRemote::FaderOf(const std::string& name) {
    const std::uint8_t fader = GetFader(name);
    if (fader == 0) {
        throw EOndavera(FormatTr("SAS: Unknown source: \"%s\"", name));
    }
    return fader;
}

// Both tables are emptied together, since each fader name in one has its counterpart in the other.
void TBaseSASRemote::ClearFaders() {
    sourceFaders_.clear();
    faders_.fill(TFaderInfo{});
}

void TBaseSASRemote::SendCommand(std::uint8_t iCommand, const std::string& iData) {
    UpdateScope update(*this);
    SendFrame(iCommand, iData);
    update.End();
}

// The set command is followed by a query for the same fader, so that the console reports the value
// it really took over. The reply is not stored here; it goes out with the SAS_COMMAND message.
void TBaseSASRemote::SetFaderInputGain(const std::string& iSourceName, std::int8_t iLevel) {
    UpdateScope update(*this);
    const std::uint8_t fader = FaderOf(iSourceName);
    SendFrame(SAS_SET_FADER_INPUT_GAIN, Byte(fader) + Byte(iLevel));
    SendFrame(SAS_GET_FADER_INPUT_GAIN, Byte(fader));
    update.End();
}

void TBaseSASRemote::SetFaderLevel(const std::string& iSourceName, std::int8_t iLevel,
                                   std::uint16_t iFadeTime) {
    UpdateScope update(*this);
    const std::uint8_t fader = FaderOf(iSourceName);
    // The fade time goes out high byte first: 1000 is sent as 03 E8.
    SendFrame(SAS_SET_FADER_LEVEL, Byte(fader) + Byte(iLevel) + Byte(iFadeTime >> 8) + Byte(iFadeTime));
    // The reply to this query is what updates the level that GetFaderLevel returns; the value sent
    // is not stored by itself.
    SendFrame(SAS_GET_FADER_LEVEL, Byte(fader));
    update.End();
}

void TBaseSASRemote::SetPrelisten1On(const std::string& iSourceName) {
    UpdateScope update(*this);
    SendFrame(SAS_SET_PRELISTEN1_ON, Byte(FaderOf(iSourceName)));
    update.End();
}

void TBaseSASRemote::SetPrelisten1Off(const std::string& iSourceName) {
    UpdateScope update(*this);
    SendFrame(SAS_SET_PRELISTEN1_OFF, Byte(FaderOf(iSourceName)));
    update.End();
}

void TBaseSASRemote::SetGPI(std::uint8_t iNumber, std::uint8_t iValue) {
    UpdateScope update(*this);
    // The console counts GPIs from 0, so GPI 1 is sent as 0; SAS_GPI_EVENT makes the opposite
    // conversion.
    SendFrame(SAS_SET_GPI, Byte(iNumber - 1) + Byte(iValue));
    update.End();
}

void TBaseSASRemote::SetFaderStart(const std::string& iSourceName, std::uint8_t iStatus) {
    UpdateScope update(*this);
    SendFrame(SAS_SET_FADER_START, Byte(FaderOf(iSourceName)) + Byte(iStatus));
    update.End();
}

// Only asks. The answer comes later as a SAS_FADERSTATUS frame, so GetFaderStatus called right
// afterwards can still return the previous status.
void TBaseSASRemote::FetchFaderStatus(const std::string& iSourceName) {
    UpdateScope update(*this);
    SendFrame(SAS_GET_FADERSTATUS, Byte(FaderOf(iSourceName)));
    update.End();
}

std::uint8_t TBaseSASRemote::GetFaderStatus(const std::string& iSourceName) {
    ReadScope read(*this);
    // Returns what the console last reported, without asking it. Until a report arrives this is
    // the default of TFaderInfo; an unknown source throws.
    return faders_[FaderOf(iSourceName)].Status;
}

void TBaseSASRemote::FetchFaderLevel(const std::string& iSourceName) {
    UpdateScope update(*this);
    SendFrame(SAS_GET_FADER_LEVEL, Byte(FaderOf(iSourceName)));
    update.End();
}

std::int8_t TBaseSASRemote::GetFaderLevel(const std::string& iSourceName) {
    ReadScope read(*this);
    return faders_[FaderOf(iSourceName)].Level;
}

// ---- frames

void TBaseSASRemote::SendFrame(std::uint8_t Command, const std::string& Data) {
    // LEN is one byte: a longer body would announce the wrong length and desynchronise the console.
    if (Data.size() > kMaxData) {
        throw EOndavera(FormatTr("SAS: Frame data too long (%d bytes)", static_cast<int>(Data.size())));
    }
    // Device status traffic is left out of the debug log when sending as well as when receiving.
    if (Command != SAS_GET_DEVSTATUS) {
        DebugLog(Format("SAS: Send: %s", HexOf(Command, Data)));
    }
    WriteData(SASFrame(Command, Data));
}

// Chunks need not match frames: one may hold several frames or part of one. Complete frames are
// handled in order, bytes in front of an STX are skipped, and an unfinished frame stays in
// receiveBuffer_. The variable at marks the end of what has been consumed.
void TBaseSASRemote::ReceiveData(const std::string& Chunk) {
    receiveBuffer_ += Chunk;
    std::size_t at = 0;
    try {
        while (true) {
            const std::size_t stx = receiveBuffer_.find(SAS_STX, at);
            if (stx == std::string::npos) {
                at = receiveBuffer_.size();
                break;
            }
            at = stx;
            // The length byte has not arrived yet; the STX is kept for the next chunk.
            if (receiveBuffer_.size() - at < 2) {
                break;
            }
            const std::size_t length = static_cast<unsigned char>(receiveBuffer_[at + 1]);
            if (length == 0) {
                // No command fits: the STX was noise.
                ++at;
                continue;
            }
            // The whole frame is length + 3 bytes: STX, LEN, the body and the checksum. With LEN 2
            // that makes 5, the command at offset 2, one data byte at 3 and the checksum at 4.
            if (receiveBuffer_.size() - at < length + 3) {
                break;
            }
            const auto command = static_cast<std::uint8_t>(receiveBuffer_[at + 2]);
            std::string data = receiveBuffer_.substr(at + 3, length - 1);
            // The checksum byte is added in, so an intact frame sums to a multiple of 256: 10 + 01
            // + EF is 100 in hex.
            unsigned sum = command + static_cast<unsigned char>(receiveBuffer_[at + length + 2]);
            for (const char c : data) {
                sum += static_cast<unsigned char>(c);
            }
            // Must come before the frame is handled: if HandleFrame throws, the catch block erases
            // up to here, and the same frame is not processed again.
            at += length + 3;
            if (sum % 256 == 0) {
                // The acknowledgement goes out ahead of any command that HandleFrame sends itself,
                // and confirms receipt even if handling then fails.
                WriteData(std::string(1, SAS_ACK));
                HandleFrame(command, data);
            } else {
                WriteData(std::string(1, SAS_NAK));
            }
        }
    } catch (...) {
        // The failed frame is consumed; the bytes behind it wait for the next chunk.
        receiveBuffer_.erase(0, at);
        throw;
    }
    receiveBuffer_.erase(0, at);
}

// Parses under the update scope and runs the queued player commands after it has closed, because
// they call into the engine. If parsing throws, commands from earlier frames are still carried
// out; a failure among them is only logged, so that the caller sees the original exception.
void TBaseSASRemote::ReceiveChunk(const std::string& Chunk) {
    try {
        UpdateScope update(*this);
        ReceiveData(Chunk);
        update.End();
    } catch (...) {
        try {
            RunPlayerCommands();
        } catch (const std::exception& e) {
            LogError(e.what());
        }
        throw;
    }
    RunPlayerCommands();
}

// Searches the player table with the given test. Without a match it returns false and leaves
// playlist and player as they were, so callers must check the result before using them.
template <class Match> bool TBaseSASRemote::FindPlayer(Match match, int& playlist, int& player) {
    bool found = false;
    for (std::size_t i = 0; i < playerConfigs_.size(); ++i) {
        const auto& row = playerConfigs_[i];
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (match(row[j])) {
                playlist = static_cast<int>(i);
                player = static_cast<int>(j);
                found = true;
                break;
            }
        }
    }
    return found;
}

void TBaseSASRemote::HandleFrame(std::uint8_t Command, const std::string& Data) {
    // Sent for each intact frame before it is interpreted, so listeners also see commands and
    // malformed data that the switch ignores.
    NotifyWithData("SAS_COMMAND",
                   TVariantArray{TVariant(static_cast<std::int32_t>(Command)), TVariant(Data)});
    if (Command != SAS_DEVSTATUS) {
        DebugLog(Format("SAS: Receive: %s", HexOf(Command, Data)));
    }
    auto byteAt = [&Data](std::size_t i) { return static_cast<std::uint8_t>(Data[i]); };
    switch (Command) {
    case SAS_FADERSTATUS:
        // The size is tested first because byteAt does not check its index. Fader 0 and status 255
        // are ignored.
        if (Data.size() == 2 && byteAt(0) != 0 && byteAt(1) != 255) {
            TFaderInfo& fader = faders_[byteAt(0)];
            fader.Status = byteAt(1);
            // The status is stored even for a fader without a source, but the notification needs a
            // name to report.
            if (!fader.Name.empty()) {
                NotifyWithData(
                    "SAS_FADERSTATUS",
                    TVariantArray{TVariant(fader.Name), TVariant(static_cast<std::int32_t>(fader.Status))});
            }
        }
        break;
    case SAS_SOURCE_SELECTED:
        if (Data.size() == 9) {
            // Eight bytes of name and one of fader. Trimming removes the padding that SelectSource
            // added, so a short name matches its setting again.
            const std::string name = TrimName(Data.substr(0, 8));
            const std::uint8_t fader = byteAt(8);
            if (fader != 0) {
                // A source already known moves to its new fader instead of being listed twice;
                // GetFader would otherwise stop at the old entry.
                const auto same = [&name](const auto& entry) { return SameText(entry.first, name); };
                const auto it = std::find_if(sourceFaders_.begin(), sourceFaders_.end(), same);
                if (it != sourceFaders_.end()) {
                    it->second = fader;
                } else {
                    sourceFaders_.emplace_back(name, fader);
                }
                faders_[fader].Name = name;
                SystemLog(lcDebug,
                          FormatTr("SAS: Source \"%s\" assigned to fader %d", name, static_cast<int>(fader)));
                // Asks for the present level, as faders_ has none for a newly assigned source
                // until the console answers.
                SendFrame(SAS_GET_FADER_LEVEL, Byte(fader));
                SendFrame(SAS_GET_FADER_INPUT_GAIN, Byte(fader));
            } else {
                SystemLog(lcError, FormatTr("SAS: Error selecting \"%s\"", name));
            }
        }
        break;
    case SAS_SOURCE_DESELECTED:
        if (Data.size() == 1 && byteAt(0) != 0) {
            TFaderInfo& fader = faders_[byteAt(0)];
            // A reference into the fader entry, so the name has to be erased from sourceFaders_
            // before the entry is reset; the other way round it would compare with an empty name.
            const std::string& name = fader.Name;
            std::erase_if(sourceFaders_, [&name](const auto& entry) { return SameText(entry.first, name); });
            fader = TFaderInfo{};
        }
        break;
    case SAS_SET_PRELISTEN1_ON:
    case SAS_SET_PRELISTEN1_OFF:
        if (Data.size() == 1) {
            const std::string name = faders_[byteAt(0)].Name;
            if (!name.empty()) {
                const bool on = Command == SAS_SET_PRELISTEN1_ON;
                int playlist = 0;
                int player = 0;
                // The player's own binding is matched exactly: letter case counts here.
                if (FindPlayer([&name](const TPlayerConfig& c) { return c.SourceName == name; }, playlist,
                               player) &&
                    Config(playlist, player).Options.Contains(spoPFL)) {
                    // Only queued: the engine must not be called inside the update scope. Config
                    // is reached just when FindPlayer succeeded, as the && stops earlier
                    // otherwise.
                    RequestPlayerCommand(playlist, player, on ? pcPFLOn : pcPFLOff);
                }
                NotifyWithData(on ? "SAS_PRELISTEN1_ON" : "SAS_PRELISTEN1_OFF",
                               TVariantArray{TVariant(name)});
            }
        }
        break;
    case SAS_FADER_LEVEL:
        if (Data.size() == 2) {
            // The cast restores the sign: F6 is read as -10.
            faders_[byteAt(0)].Level = static_cast<std::int8_t>(byteAt(1));
        }
        break;
    case SAS_GPI_EVENT:
        if (Data.size() == 2 && byteAt(0) < SAS_MAX_GPI) {
            // The console counts from 0, so byte 4 is GPI 5, whose command texts are at index 4. A
            // player with GPI 0 has none and can't match, as number is at least 1.
            const int number = byteAt(0) + 1;
            // Exactly 1 means on; every other value is treated as off.
            const bool on = byteAt(1) == 1;
            int playlist = 0;
            int player = 0;
            const bool found = FindPlayer(
                [number](const TPlayerConfig& c) { return !c.SourceName.empty() && c.GPI == number; },
                playlist, player);
            std::string text;
            if (on) {
                text = gpiOnCommands_[static_cast<std::size_t>(number - 1)];
                if (found) {
                    RequestPlayerCommand(playlist, player, pcStart);
                }
                NotifyWithData("SAS_GPI_ON", TVariantArray{TVariant(static_cast<std::int32_t>(number))});
            } else {
                text = gpiOffCommands_[static_cast<std::size_t>(number - 1)];
                if (found) {
                    // The option decides how the player reacts when its GPI goes off: with
                    // spoUsePause it gets pcPauseStop, otherwise pcStop.
                    const bool usePause = Config(playlist, player).Options.Contains(spoUsePause);
                    RequestPlayerCommand(playlist, player, usePause ? pcPauseStop : pcStop);
                }
                NotifyWithData("SAS_GPI_OFF", TVariantArray{TVariant(static_cast<std::int32_t>(number))});
            }
            // The configured text runs whether or not a player is bound to the GPI, and after the
            // notification.
            RemoteCommand(text);
        }
        break;
    default:
        // SAS_FADER_INPUT_GAIN and the rest: the SAS_COMMAND message carries them.
        break;
    }
}

// After the reset the remembered assignments are cleared and each bound or other source is
// selected anew. The tables fill only as SAS_SOURCE_SELECTED replies come in; until then FaderOf
// reports the sources as unknown.
void TBaseSASRemote::AfterConnect() {
    SendFrame(SAS_RESET, {});
    ClearFaders();
    Resize(shape_);
    for (const auto& row : playerConfigs_) {
        for (const TPlayerConfig& config : row) {
            if (!config.SourceName.empty()) {
                SelectSource(config.SourceName);
            }
        }
    }
    for (const std::string& name : otherSources_) {
        SelectSource(name);
    }
}

// The name field has exactly eight bytes: "CD1" gets five blanks behind it, and a longer name is
// cut after the eighth.
void TBaseSASRemote::SelectSource(const std::string& name) {
    std::string padded = name.substr(0, 8);
    padded.resize(8, ' ');
    SendFrame(SAS_SELECT_SOURCE, padded);
}

// ---- players

void TBaseSASRemote::RequestPlayerCommand(int playlist, int player, TPlayerCommand command) {
    // The queue has its own mutex, because RunPlayerCommands empties it outside the update scope.
    std::lock_guard lock(requestsMutex_);
    requests_.push_back({playlist, player, command});
}

// Takes the whole queue with a swap and works on the copy, so the mutex is not held while players
// are called and new requests can be added meanwhile. Without an engine or player access the
// requests taken are dropped.
void TBaseSASRemote::RunPlayerCommands() {
    std::vector<TPlayerCommandRequest> requests;
    {
        std::lock_guard lock(requestsMutex_);
        requests.swap(requests_);
    }
    if (requests.empty()) {
        return;
    }
    const TPlayerAccess* access = GetPlayerAccess();
    Ref<IEngine> engine = Instance() ? Instance()->GetEngine() : nullptr;
    if (!access || !engine) {
        return;
    }
    // One failing player must not keep the others from their commands: the loop goes on, and the
    // first exception is thrown again at the end.
    std::exception_ptr failure;
    for (const TPlayerCommandRequest& request : requests) {
        try {
            Ref<IPlayerControl> player = access->GetPlayer(*engine, request.playlist, request.player);
            if (!player) {
                continue;
            }
            if (request.command == pcPFLOn || request.command == pcPFLOff) {
                access->SetPFL(*player, request.command == pcPFLOn);
            } else {
                access->ExecutePlayerCommand(*player, request.command);
            }
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Processing a message can queue player commands too, so they are run here in the same way as in
// ReceiveChunk.
void TBaseSASRemote::HandleMessage(const Ref<IBaseMessage>& message) {
    try {
        TBaseRemote::HandleMessage(message);
    } catch (...) {
        try {
            RunPlayerCommands();
        } catch (const std::exception& e) {
            LogError(e.what());
        }
        throw;
    }
    RunPlayerCommands();
}

// Collects the engine objects before the remote starts, since they can't be fetched under its
// lock. The bound positions are copied in a read scope, the players are fetched outside it, and
// links_ and startEngine_ then pass the result to DoStart.
void TBaseSASRemote::Start() {
    FitPlayerTable();
    std::vector<std::pair<int, int>> bound;
    {
        ReadScope read(*this);
        for (std::size_t i = 0; i < playerConfigs_.size(); ++i) {
            for (std::size_t j = 0; j < playerConfigs_[i].size(); ++j) {
                if (!playerConfigs_[i][j].SourceName.empty()) {
                    bound.emplace_back(static_cast<int>(i), static_cast<int>(j));
                }
            }
        }
    }
    Ref<IEngine> engine = Instance() ? Instance()->GetEngine() : nullptr;
    const TPlayerAccess* access = GetPlayerAccess();
    std::vector<TPlayerLink> links;
    if (engine && access) {
        for (const auto& [i, j] : bound) {
            try {
                // Both objects are needed: a position lacking its control or its player gets no
                // link.
                Ref<IPlaybackControl> control = engine->GetPlaybackControl(i);
                Ref<IPlayerControl> player = access->GetPlayer(*engine, i, j);
                if (control && player) {
                    links.push_back({i, j, std::move(control), std::move(player)});
                }
            } catch (const std::exception&) {
                // A binding the engine has no player for links nothing.
            }
        }
    }
    {
        UpdateScope update(*this);
        links_ = std::move(links);
        startEngine_ = std::move(engine);
        update.End();
    }
    TBaseRemote::Start();
    // The handover is finished; keeping the links would hold references to engine objects longer
    // than needed.
    UpdateScope update(*this);
    links_.clear();
    startEngine_ = nullptr;
    update.End();
}

// Subscribes to the players that Start has prepared, so that their PFL messages reach
// ProcessMessage. Without an engine or player access it starts without links, and the console
// connection works alone.
void TBaseSASRemote::DoStart() {
    TBaseRemote::DoStart();
    engine_ = startEngine_;
    const TPlayerAccess* access = GetPlayerAccess();
    if (!engine_ || !access) {
        return;
    }
    for (TPlayerLink& link : links_) {
        TPlayerConfig* config = nullptr;
        // The table was open to changes between Start's scopes, so a link may point outside it by
        // now or to a player whose source name is gone; such links are skipped.
        try {
            config = &Config(link.playlist, link.player);
        } catch (const ERangeError&) {
            continue;
        }
        // A player already set has been subscribed before; skipping it avoids a second
        // subscription.
        if (config->SourceName.empty() || config->Player) {
            continue;
        }
        if (IObservable* observable = access->GetObservable(*link.object)) {
            MessageQueue()->Subscribe(observable);
        }
        config->Control = link.control;
        config->Player = link.object;
    }
}

// Reverses DoStart: each linked player is unsubscribed before its reference is released. The
// references are dropped even when no observable can be obtained.
void TBaseSASRemote::DoStop() {
    TBaseRemote::DoStop();
    const TPlayerAccess* access = GetPlayerAccess();
    for (auto& row : playerConfigs_) {
        for (TPlayerConfig& config : row) {
            if (config.Player) {
                if (IObservable* observable = access ? access->GetObservable(*config.Player) : nullptr) {
                    MessageQueue()->Unsubscribe(observable);
                }
                config.Player = nullptr;
                config.Control = nullptr;
            }
        }
    }
    engine_ = nullptr;
}

// Passes a player's PFL state on to the console. Data 0 to 2 of the message are player type,
// playlist and player; messages of other types or with fewer values go no further than the base
// class.
void TBaseSASRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseRemote::ProcessMessage(message);
    const std::string& type = message->GetMessageType();
    if ((type != "PLAYERCONTROL_PFLON" && type != "PLAYERCONTROL_PFLOFF") || message->GetDataCount() < 3) {
        return;
    }
    const std::int64_t playerType = message->GetData(0).AsInt64();
    const std::int64_t playlist = message->GetData(1).AsInt64();
    const std::int64_t player = message->GetData(2).AsInt64();
    SystemLog(lcDebug, Format("SAS Debug: %d %d %d", playerType, playlist, player));
    // Checked on the 64-bit values before they are narrowed to int. The playlist must be tested
    // ahead of the player, because the row is indexed with it.
    if (playerType != ptOrdinaryPlayer || playlist < 0 || player < 0 ||
        playlist >= static_cast<std::int64_t>(playerConfigs_.size()) ||
        player >= static_cast<std::int64_t>(playerConfigs_[static_cast<std::size_t>(playlist)].size())) {
        return;
    }
    const TPlayerConfig& config = Config(static_cast<int>(playlist), static_cast<int>(player));
    const std::uint8_t fader = GetFader(config.SourceName);
    // GetFader is used rather than FaderOf: a player whose source has no fader is a normal case
    // here and is passed over silently.
    if (fader != 0 && config.Options.Contains(spoPFL)) {
        SendFrame(type == "PLAYERCONTROL_PFLON" ? SAS_SET_PRELISTEN1_ON : SAS_SET_PRELISTEN1_OFF,
                  Byte(fader));
    }
}

// ---- settings

void TBaseSASRemote::LoadConfig(const std::string& iSection) {
    // Fits the table here, ahead of the base class call, so that DoLoadConfig can work from shape_
    // without asking the engine.
    FitPlayerTable();
    TBaseRemote::LoadConfig(iSection);
}

void TBaseSASRemote::SaveConfig(const std::string& iSection) {
    FitPlayerTable();
    TBaseRemote::SaveConfig(iSection);
}

void TBaseSASRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    // Loading replaces the old names; without this the loop below would append to them.
    otherSources_.clear();
    Resize(shape_);
    Ref<IConfiguration> config = Instance()->GetConfig();
    for (std::size_t i = 0; i < playerConfigs_.size(); ++i) {
        for (std::size_t j = 0; j < playerConfigs_[i].size(); ++j) {
            TPlayerConfig& c = playerConfigs_[i][j];
            const int pi = static_cast<int>(i);
            const int pj = static_cast<int>(j);
            c.SourceName =
                config->ReadString(ccRemote, Section, Format("Player_%d_%d_SourceName", pi, pj), "");
            c.GPI = static_cast<std::uint8_t>(
                config->ReadInteger(ccRemote, Section, Format("Player_%d_%d_GPI", pi, pj), 0));
            c.Options = TSASPlayerOptions{};
            // Both options count as on when the setting is absent, so a player without stored
            // options follows PFL and uses pause.
            if (config->ReadOnOff(ccRemote, Section, Format("Player_%d_%d_%s", pi, pj, "PFL"), true)) {
                c.Options.Include(spoPFL);
            }
            if (config->ReadOnOff(ccRemote, Section, Format("Player_%d_%d_%s", pi, pj, "UsePause"), true)) {
                c.Options.Include(spoUsePause);
            }
        }
    }
    // The names are numbered without gaps from OtherSource0; the first missing or empty one ends
    // the list.
    for (int n = 0;; ++n) {
        std::string name = config->ReadString(ccRemote, Section, Format("OtherSource%d", n), "");
        if (name.empty()) {
            break;
        }
        otherSources_.push_back(std::move(name));
    }
    for (int n = 1; n <= SAS_MAX_GPI; ++n) {
        gpiOnCommands_[static_cast<std::size_t>(n - 1)] =
            config->ReadString(ccRemote, Section, Format("GPI_%d_On", n), "");
        gpiOffCommands_[static_cast<std::size_t>(n - 1)] =
            config->ReadString(ccRemote, Section, Format("GPI_%d_Off", n), "");
    }
}

void TBaseSASRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    // Brings the table to the shape SaveConfig has just fetched, so that only players inside it
    // are written.
    Resize(shape_);
    Ref<IConfiguration> config = Instance()->GetConfig();
    for (std::size_t i = 0; i < playerConfigs_.size(); ++i) {
        for (std::size_t j = 0; j < playerConfigs_[i].size(); ++j) {
            const TPlayerConfig& c = playerConfigs_[i][j];
            const int pi = static_cast<int>(i);
            const int pj = static_cast<int>(j);
            // Empty names and GPI 0 are not written, as DoLoadConfig yields the same values for
            // missing entries.
            if (!c.SourceName.empty()) {
                config->WriteString(ccRemote, Section, Format("Player_%d_%d_SourceName", pi, pj),
                                    c.SourceName);
            }
            if (c.GPI != 0) {
                config->WriteInteger(ccRemote, Section, Format("Player_%d_%d_GPI", pi, pj), c.GPI);
            }
            if (!c.SourceName.empty() && c.GPI != 0) {
                config->WriteOnOff(ccRemote, Section, Format("Player_%d_%d_%s", pi, pj, "PFL"),
                                   c.Options.Contains(spoPFL));
                config->WriteOnOff(ccRemote, Section, Format("Player_%d_%d_%s", pi, pj, "UsePause"),
                                   c.Options.Contains(spoUsePause));
            }
        }
    }
    for (std::size_t n = 0; n < otherSources_.size(); ++n) {
        config->WriteString(ccRemote, Section, Format("OtherSource%d", static_cast<int>(n)),
                            otherSources_[n]);
    }
    // Numbered from 1 like the GPIs themselves: GPI_1_On belongs to index 0. Empty texts are left
    // out, since loading defaults to them.
    for (int n = 1; n <= SAS_MAX_GPI; ++n) {
        const std::string& on = gpiOnCommands_[static_cast<std::size_t>(n - 1)];
        const std::string& off = gpiOffCommands_[static_cast<std::size_t>(n - 1)];
        if (!on.empty()) {
            config->WriteString(ccRemote, Section, Format("GPI_%d_On", n), on);
        }
        if (!off.empty()) {
            config->WriteString(ccRemote, Section, Format("GPI_%d_Off", n), off);
        }
    }
}

// Falls back to the debug log when the instance is missing or has no logger, so the text is not
// lost.
void TBaseSASRemote::SystemLog(TLogCategory category, const std::string& text) {
    Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(category, text);
    } else {
        DebugLog(text);
    }
}

} // namespace ondavera
