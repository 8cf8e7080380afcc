/*
 * Moves the encoder page's values between the streaming encoder, the widgets and the
 * configuration. The constructor finds the encoder through the instance's modules, builds the
 * playback list and copies the settings into controls_, turning numbers into texts or list
 * indexes. Edits change only that copy. ApplySettings converts it back and hands it to the
 * encoder; SaveSettings then writes what the encoder holds, not what the controls hold, so an edit
 * is stored only if ApplySettings ran first.
 */
#include "audio/config/streaming_page.h"

#include "audio/devices/bass_manager.h"
#include "audio/streaming/streaming_module.h"
#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"

#include <algorithm>

namespace ondavera {

namespace {

// Turns a failed conversion into an exception that quotes the text. ApplySettings relies on the
// throw to stop before its first setter.
std::int32_t StrToInt(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    return value;
}

} // namespace

// Asks the modules in list order for the streaming interface and stops at the first that has it.
// An instance without a module list ends in the same exception as a list without a match.
Ref<IBassStreamingEncoder> FindStreamingEncoder(IInstanceData& instance) {
    if (Ref<IModuleList> modules = instance.GetModules()) {
        for (int i = 0; i < modules->GetCount(); ++i) {
            if (Ref<IBassStreamingModule> module = Query<IBassStreamingModule>(modules->GetItem(i))) {
                return module->GetEncoder();
            }
        }
    }
    throw EOndavera("BassStreaming module not found.");
}

TBassStreamingConfigPageModel::TBassStreamingConfigPageModel(IInstanceData& instance,
                                                             std::vector<std::string> recordDevices)
    : instance_(instance), encoder_(FindStreamingEncoder(instance)),
      recordDevices_(std::move(recordDevices)) {
    // Must stay the first entry: index 0 is what the page falls back to when the encoder's output
    // is not in the list. Its value 0 means device 0, pair 0.
    playbackDevices_.push_back({Translate("No local output"), 0});
    Ref<IStrings> names = GetBassManager(&instance)->GetDeviceNames();
    for (int i = 0; i < names->GetCount(); ++i) {
        playbackDevices_.push_back({names->GetItem(i), names->GetData(i)});
    }

    IBassStreamingEncoder& e = *encoder_;
    TStreamingPageControls& c = controls_;
    c.hostname = e.GetHostname();
    c.port = std::to_string(e.GetPort());
    c.mount = e.GetMount();
    c.password = e.GetPassword();
    // As the encoder takes them: 1 is Ogg Vorbis, anything else MP3; 0 is mono, anything else
    // stereo.
    c.format = e.GetFormat() == 1 ? 1 : 0;
    const std::vector<std::string> bitrates = GetBitrateEntries();
    // Compared as text, so the rate must be spelled exactly as in the list. 128 selects "128"; a
    // rate without an entry, such as 100, shows as the first one, "32".
    const auto bitrate = std::find(bitrates.begin(), bitrates.end(), std::to_string(e.GetBitrate()));
    c.bitrate = bitrate != bitrates.end() ? *bitrate : bitrates.front();
    c.sampleRate = std::to_string(e.GetSampleRate());
    c.mode = e.GetMode() == 0 ? 0 : 1;
    c.title = e.GetTitle();
    c.url = e.GetURL();
    c.genre = e.GetGenre();
    c.description = e.GetDescription();
    c.aim = e.GetAIM();
    c.irc = e.GetIRC();
    c.icq = e.GetICQ();
    c.logFormat = e.GetLogFormat();
    // -1 stands for no record device. With three names the range is -1 to 2; with an empty list
    // both ends are -1, so the result is -1.
    c.recordDevice = std::clamp(e.GetRecordDevice(), -1, static_cast<int>(recordDevices_.size()) - 1);
    // Packs device and pair the way the list entries do: device 2, pair 1 gives 131073. The sum is
    // 64 bits wide, so a negative device stays negative (-1 with pair 0 gives -65536), equals no
    // unsigned entry and leaves index 0 chosen.
    const std::int64_t playback =
        static_cast<std::int64_t>(e.GetPlaybackDevice()) * 65536 + e.GetPlaybackSpeakers();
    c.playbackDevice = 0;
    for (std::size_t i = 0; i < playbackDevices_.size(); ++i) {
        if (playbackDevices_[i].value == playback) {
            c.playbackDevice = static_cast<int>(i);
            break;
        }
    }
    c.connectDelay = ConnectDelayRange().Clamp(e.GetConnectDelay());
    c.reconnectDelay = ReconnectDelayRange().Clamp(e.GetReconnectDelay());
    const TEncoderOptions options = e.GetOptions();
    // One tick for each entry of GetOptionEntries, in the same order; ApplySettings reads it back
    // by that position.
    c.options = {options.Contains(eoLinkOnAir)};
}

std::string TBassStreamingConfigPageModel::GetPagePath() {
    return Translate("Modules") + "\\" + Translate("Encoder");
}

// The index is the encoder's format number, so the order is fixed: 0 is MP3, 1 is Ogg Vorbis.
std::vector<std::string> TBassStreamingConfigPageModel::GetFormatEntries() {
    return {"MP3", "Ogg Vorbis"};
}

// Plain numbers without a unit, because ApplySettings converts the chosen text straight to an
// integer.
std::vector<std::string> TBassStreamingConfigPageModel::GetBitrateEntries() {
    return {"32", "40", "48", "56", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320"};
}

// The index is the encoder's mode number: 0 is mono, 1 is stereo.
std::vector<std::string> TBassStreamingConfigPageModel::GetModeEntries() {
    return {Translate("mono"), Translate("stereo")};
}

std::vector<std::string> TBassStreamingConfigPageModel::GetOptionEntries() {
    return {EncoderOptionToText(eoLinkOnAir)};
}

void TBassStreamingConfigPageModel::ApplySettings() {
    const TStreamingPageControls& c = controls_;
    // Converted before anything is set, so a typing error never leaves the encoder half changed.
    const std::int32_t port = StrToInt(c.port);
    const std::int32_t bitrate = StrToInt(c.bitrate);
    const std::int32_t sampleRate = StrToInt(c.sampleRate);
    // The encoder program cannot take a rate of 0 or less; the stream would never start.
    if (sampleRate <= 0) {
        throw EConvertError(Format("'%s' is not a valid sample rate", c.sampleRate));
    }

    IBassStreamingEncoder& e = *encoder_;
    // One update: a connection attempt never takes the new host with the old port.
    UpdateScope update(e);
    e.SetHostname(c.hostname);
    e.SetPort(port);
    e.SetMount(c.mount);
    e.SetPassword(c.password);
    e.SetTitle(c.title);
    e.SetURL(c.url);
    e.SetGenre(c.genre);
    e.SetDescription(c.description);
    e.SetAIM(c.aim);
    e.SetIRC(c.irc);
    e.SetICQ(c.icq);
    e.SetLogFormat(c.logFormat);
    e.SetBitrate(bitrate);
    e.SetSampleRate(sampleRate);
    // Clamped before the cast: a drop-down without a selection holds -1, which would become 255 as
    // an unsigned byte. It is taken as 0 here, so MP3, and mono in the next line.
    e.SetFormat(static_cast<std::uint8_t>(std::clamp(c.format, 0, 1)));
    e.SetMode(static_cast<std::uint8_t>(std::clamp(c.mode, 0, 1)));
    // An index outside the list, such as -1, leaves the encoder's device and speakers as they are.
    if (c.playbackDevice >= 0 && c.playbackDevice < static_cast<int>(playbackDevices_.size())) {
        const std::uint32_t value = playbackDevices_[static_cast<std::size_t>(c.playbackDevice)].value;
        // Undoes the packing: 131073 gives device 2 in the high half and pair 1 in the low 16
        // bits.
        e.SetPlaybackDevice(static_cast<int>(value >> 16));
        e.SetPlaybackSpeakers(static_cast<int>(value & 0xFFFF));
    }
    e.SetRecordDevice(c.recordDevice);
    e.SetConnectDelay(ConnectDelayRange().Clamp(c.connectDelay));
    e.SetReconnectDelay(ReconnectDelayRange().Clamp(c.reconnectDelay));
    // Built from an empty set, so an option without a tick is switched off, and so is eoLinkOnAir
    // when the tick list is empty.
    TEncoderOptions options;
    if (!c.options.empty() && c.options[0]) {
        options.Include(eoLinkOnAir);
    }
    e.SetOptions(options);
    update.End();
}

void TBassStreamingConfigPageModel::SaveSettings() {
    Ref<IConfiguration> config = instance_.GetConfig();
    // Without a configuration there is nowhere to write; the encoder keeps its values and no error
    // is raised.
    if (!config) {
        return;
    }
    IBassStreamingEncoder& e = *encoder_;
    UpdateScope update(e);
    config->WriteString(ccEncoder, "Server", "Hostname", e.GetHostname());
    config->WriteInteger(ccEncoder, "Server", "Port", e.GetPort());
    config->WriteString(ccEncoder, "Server", "Mount", e.GetMount());
    config->WritePassword(ccEncoder, "Server", "Password", e.GetPassword());
    config->WriteString(ccEncoder, "Stream", "Title", e.GetTitle());
    config->WriteString(ccEncoder, "Stream", "URL", e.GetURL());
    config->WriteString(ccEncoder, "Stream", "Genre", e.GetGenre());
    config->WriteString(ccEncoder, "Stream", "AIM", e.GetAIM());
    config->WriteString(ccEncoder, "Stream", "IRC", e.GetIRC());
    config->WriteString(ccEncoder, "Stream", "ICQ", e.GetICQ());
    config->WriteString(ccEncoder, "Stream", "Description", e.GetDescription());
    config->WriteString(ccEncoder, "Stream", "LogFormat", e.GetLogFormat());
    // Stored as a word, by the rule the constructor uses: 1 is "ogg", any other number "mp3". The
    // mode below works alike, with 0 as "mono" and the rest "stereo".
    config->WriteString(ccEncoder, "Format", "Format", e.GetFormat() == 1 ? "ogg" : "mp3");
    config->WriteInteger(ccEncoder, "Format", "Bitrate", e.GetBitrate());
    config->WriteInteger(ccEncoder, "Format", "SampleRate", e.GetSampleRate());
    config->WriteString(ccEncoder, "Format", "Mode", e.GetMode() == 0 ? "mono" : "stereo");
    config->WriteInteger(ccEncoder, "Playback", "Device", e.GetPlaybackDevice());
    config->WriteInteger(ccEncoder, "Playback", "Speakers", e.GetPlaybackSpeakers());
    config->WriteInteger(ccEncoder, "Record", "Device", e.GetRecordDevice());
    config->WriteInteger(ccEncoder, "Options", "ConnectDelay", e.GetConnectDelay());
    config->WriteInteger(ccEncoder, "Options", "ReconnectDelay", e.GetReconnectDelay());
    WriteEncoderOptions(*config, ccEncoder, "Options", e.GetOptions());
    update.End();
}

} // namespace ondavera
