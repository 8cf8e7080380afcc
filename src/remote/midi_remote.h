#pragma once

#include "core/instance/module.h"
#include "core/object/interface_id.h"
#include "remote/base_remote.h"
#include "remote/device_relay.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RtMidiIn;

namespace ondavera {

class IStrings;
class TModuleRegistry;

// Rules: command text with the rule word as the item's data. The rule word holds the status
// byte in bits 16-23, data 1 in bits 8-14 with the "less" flag in bit 15, data 2 in bits 0-6
// with the "greater" flag in bit 7.
class IMidiRemote : public virtual IInterface {
public:
    virtual int GetDevice() = 0;
    virtual void SetDevice(int Value) = 0;
    // The rule list itself.
    virtual Ref<IStrings> GetMessages() = 0;
};
ONDAVERA_INTERFACE(IMidiRemote, "{13BF6E9B-F3E3-4743-A78B-87F289C1A4DB}")

// The MIDI input ports, in the order that device indexes count: those of the ALSA sequencer
// when it can be opened, else those of the JACK server.
std::vector<std::string> MidiInputDevices();

// The MIDI output ports, counted the same way as the input ports.
std::vector<std::string> MidiOutputDevices();
// Opens output port `device`, sends one short message and closes the port again. The bytes
// sent are those the status byte calls for. Raises "MidiOutOpen (device %d): Error %d" when
// the port cannot be opened (nothing is sent) and ERangeError for a negative index.
void MidiOutShortMessage(int device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

// Whether the rule word matches a received short message.
bool MidiRuleMatches(std::uint32_t rule, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
// The command text with "$STATUS", "$DATA1" and "$DATA2" replaced by the received bytes.
std::string ExpandMidiCommand(std::string text, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

// An open MIDI input port. The MIDI system's thread only queues each short message as three
// bytes (status, data 1, data 2); timing clock and active sensing are left out.
class TMidiInput final : public TDeviceRelay {
public:
    explicit TMidiInput(IInstanceData* instance);
    ~TMidiInput() override;

    // Raises when the port does not exist or cannot be opened.
    void Open(int device);
    void Close();

private:
    static void Received(double, std::vector<unsigned char>* bytes, void* self);

    std::unique_ptr<RtMidiIn> in_;
};

// Listens to one MIDI input port and fires the command of every rule that a short message
// matches. The port's messages are queued on the MIDI system's thread (1024 at most; more
// are dropped) and matched on the remote's queue.
class TMidiRemote final : public TBaseRemote, public virtual IMidiRemote {
public:
    ONDAVERA_REMOTE_CLASS("MIDI", "MIDI")
    explicit TMidiRemote(IInstanceData* instance);
    ~TMidiRemote() override;

    int GetDevice() override { return GetLockedInteger(device_); }
    void SetDevice(int Value) override { SetLockedInteger(device_, Value, 0xFFFFFFFFu); }
    Ref<IStrings> GetMessages() override { return rules_; }

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    std::int32_t device_ = 0;
    Ref<IStrings> rules_;
    Ref<TMidiInput> input_;
};

// Module "WindowsMidi": registers the MIDI remote.
class TWindowsMidiModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "WindowsMidi"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterWindowsMidiModule(TModuleRegistry& registry);

} // namespace ondavera
