#pragma once

#include "core/instance/module.h"
#include "remote/com_port_remote.h"

#include <array>
#include <cstdint>
#include <string>

namespace ondavera {

class TModuleRegistry;

// Command texts per desk channel (1..32); a channel outside that range is a range error.
class IDMAXRemote : public virtual IComPortRemote {
public:
    virtual std::string GetFaderOn(std::uint8_t Channel) = 0;
    virtual void SetFaderOn(std::uint8_t Channel, const std::string& Text) = 0;
    virtual std::string GetFaderOff(std::uint8_t Channel) = 0;
    virtual void SetFaderOff(std::uint8_t Channel, const std::string& Text) = 0;
    virtual std::string GetPFLOn(std::uint8_t Channel) = 0;
    virtual void SetPFLOn(std::uint8_t Channel, const std::string& Text) = 0;
    virtual std::string GetPFLOff(std::uint8_t Channel) = 0;
    virtual void SetPFLOff(std::uint8_t Channel, const std::string& Text) = 0;
    virtual std::string GetNextOn(std::uint8_t Channel) = 0;
    virtual void SetNextOn(std::uint8_t Channel, const std::string& Text) = 0;
    virtual std::string GetNextOff(std::uint8_t Channel) = 0;
    virtual void SetNextOff(std::uint8_t Channel, const std::string& Text) = 0;
};
ONDAVERA_INTERFACE(IDMAXRemote, "{B1DDD645-C627-410A-9682-32101CB6DB5E}")

// A D.MAX mixing desk on a serial line. The desk reports in STX/ETX frames which channel
// each of its 12 fader strips carries, the faders' switches and levels and the PFL and Next
// keys; each change fires the command configured for the strip's channel. A fader is open
// while switched on with a level above 0.
class TDMAXRemote final : public TBaseComPortRemote, public virtual IDMAXRemote {
public:
    ONDAVERA_REMOTE_CLASS("DMAX", "Barth D.MAX Serial Interface")
    explicit TDMAXRemote(IInstanceData* instance);

    std::string GetFaderOn(std::uint8_t Channel) override { return Get(faderOn_, Channel); }
    void SetFaderOn(std::uint8_t Channel, const std::string& Text) override { Set(faderOn_, Channel, Text); }
    std::string GetFaderOff(std::uint8_t Channel) override { return Get(faderOff_, Channel); }
    void SetFaderOff(std::uint8_t Channel, const std::string& Text) override { Set(faderOff_, Channel, Text); }
    std::string GetPFLOn(std::uint8_t Channel) override { return Get(pflOn_, Channel); }
    void SetPFLOn(std::uint8_t Channel, const std::string& Text) override { Set(pflOn_, Channel, Text); }
    std::string GetPFLOff(std::uint8_t Channel) override { return Get(pflOff_, Channel); }
    void SetPFLOff(std::uint8_t Channel, const std::string& Text) override { Set(pflOff_, Channel, Text); }
    std::string GetNextOn(std::uint8_t Channel) override { return Get(nextOn_, Channel); }
    void SetNextOn(std::uint8_t Channel, const std::string& Text) override { Set(nextOn_, Channel, Text); }
    std::string GetNextOff(std::uint8_t Channel) override { return Get(nextOff_, Channel); }
    void SetNextOff(std::uint8_t Channel, const std::string& Text) override { Set(nextOff_, Channel, Text); }

    // The pause after each of the twelve frames sent at start; tests shorten it.
    static void SetFramePauseMs(int ms);

protected:
    void DoStart() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void DataReceived(const std::string& Data) override;

private:
    using TTexts = std::array<std::string, 32>;
    static constexpr int kFaders = 12;

    std::string Get(const TTexts& texts, std::uint8_t channel);
    void Set(TTexts& texts, std::uint8_t channel, const std::string& text);
    // The bytes between STX and ETX: type, then data.
    void HandleFrame(const std::string& frame);
    // For each fader whose bit in `mask` differs from `state`: stores it and fires `on` or `off`.
    void ApplyMask(std::uint16_t mask, std::array<bool, kFaders>& state, const TTexts& on, const TTexts& off);
    void Fire(int fader, const TTexts& texts);

    TTexts faderOn_, faderOff_, pflOn_, pflOff_, nextOn_, nextOff_;
    std::string buffer_;
    // The buffer outgrew its limit and was dropped; logged once until a frame arrives again.
    bool overflow_ = false;
    std::array<std::uint8_t, kFaders> assignment_{};
    std::array<std::uint16_t, kFaders> level_{};
    std::array<bool, kFaders> faderSwitch_{};
    std::array<bool, kFaders> pflState_{};
    std::array<bool, kFaders> nextState_{};
};

// Module "DMAX": registers the desk remote.
class TDMAXModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "DMAX"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterDMAXModule(TModuleRegistry& registry);

} // namespace ondavera
