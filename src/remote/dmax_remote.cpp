/*
 * Turns the byte stream of a mixing desk into configured commands. DataReceived collects bytes in
 * buffer_ and cuts out frames, HandleFrame updates the last known state of the strips, and Fire
 * runs the command text of the channel assigned to a strip. Commands come from changes against
 * that stored state, so a repeated report fires nothing. Texts are indexed by channel, state by
 * strip, and assignment_ links the two: until an 'M' frame has named a strip's channel, its
 * changes fire nothing.
 */
#include "remote/dmax_remote.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/services/serial_port_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "remote/remote_form_hooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace ondavera {

namespace {

constexpr char kSTX = 0x02;
constexpr char kETX = 0x03;
constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;

std::atomic<int> framePauseMs{10};

// Data bytes of the frame types the desk sends; -1 for a type whose frame ends at its ETX.
int DataLength(unsigned char type) {
    switch (type) {
    case 0x01: return 6;
    case '3': return 5;
    case '?': return 1;
    case 'I': return 5;
    case 'K': return 5;
    case 'M': return 2;
    default: return -1;
    }
}

// High byte first; the caller has checked that at + 1 lies inside the text. The unsigned casts
// keep a byte above 0x7F from being sign-extended. Bytes 0x08 0x01 give 0x0801, which as a mask
// stands for faders 1 and 12.
std::uint16_t Word(const std::string& t, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(t[at]) << 8) | static_cast<unsigned char>(t[at + 1]));
}

const char* const kKeys[] = {"FaderOn%d", "FaderOff%d", "PFLOn%d", "PFLOff%d", "NextOn%d", "NextOff%d"};

} // namespace

TDMAXRemote::TDMAXRemote(IInstanceData* instance) : TBaseComPortRemote(instance) {}

void TDMAXRemote::SetFramePauseMs(int ms) {
    framePauseMs.store(ms, std::memory_order_relaxed);
}

std::string TDMAXRemote::Get(const TTexts& texts, std::uint8_t channel) {
    if (channel < 1 || channel > 32) {
        throw ERangeError();
    }
    return GetLockedString(texts[channel - 1]);
}

void TDMAXRemote::Set(TTexts& texts, std::uint8_t channel, const std::string& text) {
    if (channel < 1 || channel > 32) {
        throw ERangeError();
    }
    SetLockedString(texts[channel - 1], text, kAllChanged);
}

void TDMAXRemote::DoStart() {
    TBaseComPortRemote::DoStart();
    try {
        for (int n = 1; n <= kFaders; ++n) {
            Port()->SendStr(std::string{kSTX, 'N', static_cast<char>(n), kETX});
            // The pauses add up: at 10 ms each, the twelve frames hold up the start by at least
            // 120 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(framePauseMs.load(std::memory_order_relaxed)));
        }
    } catch (...) {
        // Not started: give the port back as a stop would.
        TBaseComPortRemote::DoStop();
        throw;
    }
}

void TDMAXRemote::DoLoadConfig(const std::string& Section) {
    TBaseComPortRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    // Same order as kKeys, since k picks both the key name and the array: n = 5 with k = 2 reads
    // PFLOn5 into pflOn_[4].
    TTexts* const arrays[] = {&faderOn_, &faderOff_, &pflOn_, &pflOff_, &nextOn_, &nextOff_};
    for (int n = 1; n <= 32; ++n) {
        for (int k = 0; k < 6; ++k) {
            (*arrays[k])[n - 1] = config->ReadString(ccRemote, Section, Format(kKeys[k], n), "");
        }
    }
}

void TDMAXRemote::DoSaveConfig(const std::string& Section) {
    TBaseComPortRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    const TTexts* const arrays[] = {&faderOn_, &faderOff_, &pflOn_, &pflOff_, &nextOn_, &nextOff_};
    for (int n = 1; n <= 32; ++n) {
        for (int k = 0; k < 6; ++k) {
            const std::string& text = (*arrays[k])[n - 1];
            // Empty texts are left out, so a desk with few commands does not write all 192 keys.
            if (!text.empty()) {
                config->WriteString(ccRemote, Section, Format(kKeys[k], n), text);
            }
        }
    }
}

void TDMAXRemote::DataReceived(const std::string& Data) {
    // A call may bring part of a frame or several frames, so bytes wait in buffer_ until a frame
    // is complete.
    buffer_ += Data;
    while (!buffer_.empty() && buffer_.find(kETX) != std::string::npos) {
        const std::size_t stx = buffer_.find(kSTX);
        if (stx == std::string::npos) {
            buffer_.clear();
            break;
        }
        buffer_.erase(0, stx);
        if (buffer_.size() < 2) {
            break;
        }
        const int length = DataLength(static_cast<unsigned char>(buffer_[1]));
        std::size_t end;
        if (length >= 0) {
            // Data bytes can equal ETX, so for a known type the end is computed: after STX and
            // type it lies at index length + 2. For 'M' with fader 3 and channel 5 the bytes are
            // 02 'M' 03 05 03, and the end is index 4, not index 2.
            const std::size_t expected = static_cast<std::size_t>(length) + 2;
            if (buffer_.size() < expected + 1) {
                break;
            }
            // Without an ETX at the expected place the frame ends at the first one found. It can
            // then be shorter than its type asks for, which is why HandleFrame checks sizes again.
            end = buffer_[expected] == kETX ? expected : buffer_.find(kETX);
        } else {
            end = buffer_.find(kETX);
        }
        // The ETX that kept the loop going lay before the STX: wait for the frame's own.
        if (end == std::string::npos) {
            break;
        }
        const std::string frame = buffer_.substr(1, end - 1);
        buffer_.erase(0, end + 1);
        overflow_ = false;
        HandleFrame(frame);
    }
    // Checked after the complete frames are taken out, so a large delivery of good frames does not
    // count against the limit.
    if (buffer_.size() > kRemoteInputLimit) {
        buffer_.clear();
        if (std::exchange(overflow_, true)) {
            return;
        }
        LogError(FormatTr("D.MAX remote on port %s: %d bytes without a frame end were dropped",
                          PortNameUnlocked(), static_cast<int>(kRemoteInputLimit)));
    }
}

void TDMAXRemote::Fire(int fader, const TTexts& texts) {
    const int channel = assignment_[fader - 1];
    // A strip starts with channel 0, and HandleFrame stores the desk's byte unchecked, so values
    // without a text are filtered here.
    if (channel >= 1 && channel <= 32) {
        RemoteCommand(texts[channel - 1]);
    }
}

void TDMAXRemote::ApplyMask(std::uint16_t mask, std::array<bool, kFaders>& state, const TTexts& on,
                            const TTexts& off) {
    // Bit 0 is fader 1, and bits above 11 are ignored. With all states false, mask 0x0005 fires
    // for faders 1 and 3.
    for (int n = 1; n <= kFaders; ++n) {
        const bool bit = ((mask >> (n - 1)) & 1) != 0;
        if (bit != state[n - 1]) {
            state[n - 1] = bit;
            Fire(n, bit ? on : off);
        }
    }
}

void TDMAXRemote::HandleFrame(const std::string& t) {
    if (t.empty()) {
        return;
    }
    switch (static_cast<unsigned char>(t[0])) {
    case 'M': {
        const auto fader = static_cast<unsigned char>(t.size() >= 3 ? t[1] : 0);
        if (t.size() >= 3 && fader >= 1 && fader <= kFaders) {
            assignment_[fader - 1] = static_cast<std::uint8_t>(t[2]);
        }
        break;
    }
    case 'K':
        if (t.size() >= 4) {
            const std::uint16_t mask = Word(t, 2);
            for (int n = 1; n <= kFaders; ++n) {
                const bool bit = ((mask >> (n - 1)) & 1) != 0;
                if (bit != faderSwitch_[n - 1]) {
                    faderSwitch_[n - 1] = bit;
                    // At level 0 the fader is closed whatever the switch says, so the switch is
                    // stored without a command.
                    if (level_[n - 1] > 0) {
                        Fire(n, bit ? faderOn_ : faderOff_);
                    }
                }
            }
        }
        break;
    case 0x01:
        if (t.size() >= 7) {
            const auto fader = static_cast<unsigned char>(t[2]);
            if (fader >= 1 && fader <= kFaders) {
                const std::uint16_t level = std::max(Word(t, 3), Word(t, 5));
                const std::uint16_t old = level_[fader - 1];
                if (level != old) {
                    // With the switch on, leaving or reaching 0 opens or closes the fader: 0 to
                    // 300 fires faderOn_, 300 to 200 nothing, 200 to 0 faderOff_. With the switch
                    // off the level is just stored, for a later 'K' frame to test.
                    if (faderSwitch_[fader - 1] && level > 0 && old == 0) {
                        Fire(fader, faderOn_);
                    } else if (faderSwitch_[fader - 1] && level == 0 && old > 0) {
                        Fire(fader, faderOff_);
                    }
                    level_[fader - 1] = level;
                }
            }
        }
        break;
    case '3':
        if (t.size() >= 4 && t[1] == 1) {
            ApplyMask(Word(t, 2), pflState_, pflOn_, pflOff_);
        }
        break;
    case 'I':
        if (t.size() >= 4) {
            ApplyMask(Word(t, 2), nextState_, nextOn_, nextOff_);
        }
        break;
    default:
        break;
    }
}

// ---- module

std::string TDMAXModule::GetClassDescription() {
    return Translate("Barth D.MAX Protocol");
}

void TDMAXModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TDMAXRemote>());
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterDMAXModule(TModuleRegistry& registry) {
    registry.Register("DMAX", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TDMAXModule>(instance)); });
}

} // namespace ondavera
