/*
 * Fires commands for incoming MIDI messages and also lists ports and sends single short messages.
 * TMidiInput receives on the MIDI system's thread, cuts each message to three bytes and pushes
 * them into its own relay queue. TMidiRemote drains that queue in ProcessMessage, compares the
 * bytes with its rule words and runs the expanded text of the rules that match. Rules are stored
 * as pairs of Message and Action keys. DoStart subscribes the input before opening the port, and
 * DoStop closes the port before unsubscribing.
 */
#include "remote/midi_remote.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "remote/device_relay.h"
#include "remote/remote_form_hooks.h"

#include <rtmidi/RtMidi.h>

#include <memory>

#include <unistd.h>

namespace ondavera {

namespace {

constexpr std::size_t kQueueLimit = 1024;
// Devices repeat these two status bytes continually, so Received drops them before they can fill
// the queue.
constexpr std::uint8_t kTimingClock = 0xF8;
constexpr std::uint8_t kActiveSensing = 0xFE;
constexpr std::uint8_t kSystemExclusive = 0xF0;

// The ALSA sequencer where the machine has one, else JACK (which needs no sound card).
RtMidi::Api MidiApi() {
    // Tests the right to read and write, not just that the node exists. Port listing and port
    // opening both ask here, so that an index counts ports of the same system.
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0 ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement is not scanned again. The
    // searched text must not be empty, or the loop would not end.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

template <class Port> std::vector<std::string> PortNames() {
    // Declared outside the try block, so names gathered before an error are still returned.
    std::vector<std::string> names;
    try {
        Port port(MidiApi(), "Ondavera");
        const unsigned count = port.getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            names.push_back(port.getPortName(i));
        }
    } catch (const RtMidiError&) {
        // No MIDI system: no devices.
    }
    return names;
}

} // namespace

std::vector<std::string> MidiInputDevices() { return PortNames<RtMidiIn>(); }

std::vector<std::string> MidiOutputDevices() { return PortNames<RtMidiOut>(); }

namespace {

// How many bytes a short message with this status byte has.
std::size_t ShortMessageLength(std::uint8_t status) {
    if (status < 0xF0) {
        // The mask drops the channel and bit 4, so 0xC0 to 0xDF give 0xC0 and two bytes. A note
        // on, 0x93, gives 0x80 and three bytes.
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure have one data byte
    }
    // Among the system messages, 0xF1 and 0xF3 carry one data byte and 0xF2 carries two. The
    // others go out as the status byte alone.
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

// The error numbers of the system's MIDI output calls.
constexpr int kBadDeviceID = 2;
constexpr int kAllocated = 4;

} // namespace

void MidiOutShortMessage(int device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (device < 0) {
        throw ERangeError();
    }
    std::unique_ptr<RtMidiOut> out;
    try {
        out = std::make_unique<RtMidiOut>(MidiApi(), "Ondavera");
        if (static_cast<unsigned>(device) >= out->getPortCount()) {
            // This exception is not an RtMidiError, so it passes the handler below and keeps its
            // own error number.
            throw EOndavera(Format("MidiOutOpen (device %d): Error %d", device, kBadDeviceID));
        }
        out->openPort(static_cast<unsigned>(device));
    } catch (const RtMidiError&) {
        // Covers a failure to make the client, to count the ports or to open one; all of them
        // report the same number.
        throw EOndavera(Format("MidiOutOpen (device %d): Error %d", device, kAllocated));
    }
    std::vector<unsigned char> message = {status, data1, data2};
    // Cuts unused data bytes off the end: 0xC0, 5, 0 is sent as 0xC0, 5.
    message.resize(ShortMessageLength(status));
    try {
        out->sendMessage(&message);
    } catch (const RtMidiError& e) {
        // Closes the port on the failing path too, then passes on RtMidi's own text.
        out->closePort();
        throw EOndavera(e.getMessage());
    }
    out->closePort();
}

bool MidiRuleMatches(std::uint32_t rule, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // The casts keep the low eight bits, so bits 24 to 31 of the rule have no effect.
    const std::uint8_t ruleStatus = static_cast<std::uint8_t>(rule >> 16);
    const std::uint8_t rule1 = static_cast<std::uint8_t>(rule >> 8);
    const std::uint8_t rule2 = static_cast<std::uint8_t>(rule);
    // The status must be equal, channel included. The top bit of rule1 is masked out because it is
    // a flag for data 2, not part of data 1.
    if (ruleStatus != status || (rule1 & 0x7F) != data1) {
        return false;
    }
    const bool greater = (rule2 & 0x80) != 0;
    const bool less = (rule1 & 0x80) != 0;
    const std::uint8_t value = rule2 & 0x7F;
    // Rule 0xB007C0 has the "greater" flag and the value 64: status 0xB0 with data 7, 65 matches,
    // while 7, 64 does not. Rule 0xB08740 matches values below 64. With both flags set, every
    // value but 64 matches, and with neither the values must be equal.
    return (greater && value < data2) || (less && value > data2) || (!greater && !less && rule2 == data2);
}

std::string ExpandMidiCommand(std::string text, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // The bytes are inserted as decimal numbers, so status 0x90 becomes 144.
    ReplaceAll(text, "$STATUS", std::to_string(status));
    ReplaceAll(text, "$DATA1", std::to_string(data1));
    ReplaceAll(text, "$DATA2", std::to_string(data2));
    return text;
}

TMidiInput::TMidiInput(IInstanceData* instance) : TDeviceRelay(instance, "MIDI_INPUT", kQueueLimit) {}

TMidiInput::~TMidiInput() {
    // The open port holds a raw pointer to this object as its callback argument, so it must be
    // closed before the object goes.
    Close();
}

void TMidiInput::Open(int device) {
    try {
        auto in = std::make_unique<RtMidiIn>(MidiApi(), "Ondavera");
        const unsigned count = in->getPortCount();
        if (device < 0 || static_cast<unsigned>(device) >= count) {
            throw EOndavera(FormatTr("MIDI input device %d not found.", device));
        }
        // RtMidi holds back system exclusive, timing and active sensing by default. All three are
        // let through here, and Received does its own filtering.
        in->ignoreTypes(false, false, false);
        // Set before the port opens, so that the first message already reaches the callback and
        // not RtMidi's internal queue.
        in->setCallback(&TMidiInput::Received, this);
        in->openPort(static_cast<unsigned>(device), "Input");
        // in_ is set last; after a failure the local object is destroyed and in_ stays as it was.
        in_ = std::move(in);
    } catch (const RtMidiError& e) {
        throw EOndavera(e.getMessage());
    }
}

void TMidiInput::Close() {
    // The check makes a second call harmless, as when DoStop has closed the input and the
    // destructor closes it again.
    if (in_) {
        in_->closePort();
        in_->cancelCallback();
        in_.reset();
    }
}

void TMidiInput::Received(double, std::vector<unsigned char>* bytes, void* self) {
    if (!bytes || bytes->empty()) {
        return;
    }
    const std::uint8_t status = (*bytes)[0];
    if (status == kTimingClock || status == kActiveSensing) {
        return;
    }
    // Missing data bytes stay zero, so a program change 0xC0, 5 becomes 0xC0, 5, 0 and needs a
    // rule with data 2 of 0, such as 0xC00500. For system exclusive only the status is kept, so
    // rule 0xF00000 matches every such message.
    std::string message(3, '\0');
    message[0] = static_cast<char>(status);
    if (status != kSystemExclusive) {
        message[1] = static_cast<char>(bytes->size() > 1 ? (*bytes)[1] : 0);
        message[2] = static_cast<char>(bytes->size() > 2 ? (*bytes)[2] : 0);
    }
    static_cast<TMidiInput*>(self)->Push(std::move(message));
}

TMidiRemote::TMidiRemote(IInstanceData* instance) : TBaseRemote(instance), rules_(TStringsAdapter::Create()) {}

TMidiRemote::~TMidiRemote() {
    if (input_) {
        // The input is reference counted and may outlive the remote, so the port is closed here
        // explicitly.
        input_->Close();
    }
}

void TMidiRemote::DoStart() {
    if (device_ < 0 || device_ > 65535) {
        throw ERangeError();
    }
    auto input = MakeRef<TMidiInput>(Instance());
    MessageQueue()->Subscribe(input.get());
    try {
        input->Open(device_);
    } catch (...) {
        // input_ is still unset after a failed open, so DoStop would not remove this subscription.
        MessageQueue()->Unsubscribe(input.get());
        throw;
    }
    input_ = std::move(input);
}

void TMidiRemote::DoStop() {
    if (!input_) {
        return;
    }
    // The local reference keeps the input alive until it is closed and unsubscribed, after the
    // member has been cleared.
    Ref<TMidiInput> input = std::move(input_);
    input_ = nullptr;
    input->Close();
    MessageQueue()->Unsubscribe(input.get());
}

void TMidiRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseRemote::ProcessMessage(message);
    if (message->GetMessageType() != "MIDI_INPUT") {
        return;
    }
    Ref<TMidiInput> input;
    {
        ReadScope read(*this);
        input = input_;
    }
    if (!input) {
        return;
    }
    std::string bytes;
    // Drains all that is queued, so one notification can serve several MIDI messages.
    while (input->Take(bytes)) {
        const auto m = [&bytes](int i) { return static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]); };
        // Matches are gathered first and run after EndRead, so a command does not run inside the
        // list's read section. All matching rules fire, in list order.
        std::vector<std::string> commands;
        rules_->BeginRead();
        for (int i = 0; i < rules_->GetCount(); ++i) {
            if (MidiRuleMatches(rules_->GetData(i), m(0), m(1), m(2))) {
                commands.push_back(ExpandMidiCommand(rules_->GetItem(i), m(0), m(1), m(2)));
            }
        }
        rules_->EndRead();
        for (const std::string& command : commands) {
            RemoteCommand(command);
        }
    }
}

void TMidiRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    rules_->Clear();
    device_ = config->ReadInteger(ccRemote, Section, "Device", 0);
    for (int n = 0;; ++n) {
        const std::string key = Format("Message%d", n);
        // The first missing or empty key ends the list: with Message0, Message1 and Message3, two
        // rules are loaded.
        if (config->ReadString(ccRemote, Section, key, "").empty()) {
            break;
        }
        const std::string text = config->ReadString(ccRemote, Section, key, "000000");
        std::int64_t value = 0;
        // The "$" prefix marks the text as hexadecimal: "B007C0" is read as 0xB007C0. A bad value
        // raises, and the rules added before it stay in the list.
        if (!TryStrToInt64("$" + text, value)) {
            throw EConvertError(FormatTr("'%s' is not a valid integer value", "$" + text));
        }
        if (value < 0 || value > 0x7FFFFFFF) {
            throw ERangeError();
        }
        rules_->AddObject(config->ReadString(ccRemote, Section, Format("Action%d", n), ""),
                          static_cast<std::uint32_t>(value));
    }
}

void TMidiRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteInteger(ccRemote, Section, "Device", device_);
    for (int n = 0; n < rules_->GetCount(); ++n) {
        // Numbers run from 0 without gaps, as DoLoadConfig needs. Eight digits give "00B007C0",
        // which reads back as the same word.
        config->WriteString(ccRemote, Section, Format("Message%d", n), IntToHex(rules_->GetData(n), 8));
        config->WriteString(ccRemote, Section, Format("Action%d", n), rules_->GetItem(n));
    }
}

// ---- module

std::string TWindowsMidiModule::GetClassDescription() {
    return Translate("MIDI Interface (RtMidi)");
}

void TWindowsMidiModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    // Without an instance or a factory nothing is registered, and no error is raised.
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TMidiRemote>());
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterWindowsMidiModule(TModuleRegistry& registry) {
    registry.Register("WindowsMidi",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TWindowsMidiModule>(instance)); });
}

} // namespace ondavera
