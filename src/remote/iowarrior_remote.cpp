/*
 * Drives one I/O board over HID: input reports become remote commands, and pin changes from
 * callers become output reports. Starting sets up a relay and then looks for the board with the
 * configured serial number. ProcessMessage empties the relay, and each report is compared with a
 * stored pin image so that only changed pins fire. SetPort alters the same image and sends it to
 * the board. Settings must be loaded before the start, because the serial number and the choice of
 * input pins are read then.
 */
#include "remote/iowarrior_remote.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "remote/device_relay.h"
#include "remote/hid_devices.h"
#include "remote/remote_form_hooks.h"

namespace ondavera {

namespace {

constexpr std::uint16_t kCodeMercenaries = 0x07C0;
// Input reports waiting for the remote's queue; a board reports only on changes.
constexpr std::size_t kReportLimit = 1024;

} // namespace

// Product and input length must both match. The length is one more than the port bytes: product
// 0x1500 with length 5 gives 4 bytes, pins 0 to 31, while the same product with another length
// gives 0.
int IOWarriorPortBytes(const THidDeviceInfo& info) {
    if (info.vendor != kCodeMercenaries) {
        return 0;
    }
    const struct {
        std::uint16_t product;
        int inputLength;
    } boards[] = {{0x1501, 3}, {0x1500, 5}, {0x1503, 7}};
    for (const auto& board : boards) {
        if (info.product == board.product && info.inputReportLength == board.inputLength) {
            return board.inputLength - 1;
        }
    }
    return 0;
}

TIOWarriorRemote::TIOWarriorRemote(IInstanceData* instance)
    : TBaseRemote(instance), portOn_(TStringsAdapter::Create()), portOff_(TStringsAdapter::Create()) {
    // A set bit is a released pin, so GetPort answers false for every pin until a report or
    // SetPort clears a bit.
    portImage_.fill(0xFF);
}

TIOWarriorRemote::~TIOWarriorRemote() {
    if (board_) {
        HidDeviceController().CheckIn(board_);
    }
}

std::string TIOWarriorRemote::GetCaption() {
    return Format(Translate("%s (%s)"), RemoteDescription(), GetSerial());
}

// Answers from the stored image without asking the board. Pin 10 is bit 2 of byte 1, so 0xFB in
// that byte reads as on.
bool TIOWarriorRemote::GetPort(int iPort) {
    if (iPort < 0 || iPort >= kPins) {
        throw ERangeError();
    }
    std::lock_guard lock(imageMutex_);
    return (portImage_[static_cast<std::size_t>(iPort / 8)] & (1u << (iPort % 8))) == 0;
}

void TIOWarriorRemote::SetPort(int iPort, bool iValue) {
    if (iPort < 0 || iPort >= kPins) {
        throw ERangeError();
    }
    std::shared_ptr<IHidDevice> board;
    {
        ReadScope read(*this);
        // The copied pointer keeps the device object alive for the write below, after the read
        // lock is released.
        board = board_;
    }
    if (!board) {
        throw EOndavera(Translate("IOWarrior device not found."));
    }
    std::string report;
    {
        std::lock_guard lock(imageMutex_);
        std::uint8_t& byte = portImage_[static_cast<std::size_t>(iPort / 8)];
        const auto bit = static_cast<std::uint8_t>(1u << (iPort % 8));
        // On means low, so it clears the bit: switching pin 10 on turns 0xFF in byte 1 into 0xFB,
        // and off sets it again.
        byte = iValue ? static_cast<std::uint8_t>(byte & ~bit) : static_cast<std::uint8_t>(byte | bit);
        // Pins with a command stay released, so that they keep working as inputs; bytes past
        // the ports stay released too.
        report.assign(static_cast<std::size_t>(std::max(outputLength_, portBytes_ + 1)), '\xFF');
        // The first byte is the HID report number; the ports follow from byte 1, hence the index +
        // 1 below.
        report[0] = 0;
        for (int k = 0; k < portBytes_; ++k) {
            const auto index = static_cast<std::size_t>(k);
            // The mask changes only what is sent. If pin 10 has a command, its mask 0x04 turns
            // 0xFB back into 0xFF in the report, while the image keeps 0xFB.
            report[index + 1] = static_cast<char>(portImage_[index] | inputMask_[index]);
        }
    }
    // Sent after imageMutex_ is released, so a slow write does not hold up InputReport.
    board->WriteReport(report);
}

bool TIOWarriorRemote::HasText(const Ref<IStrings>& list, int pin) {
    return pin < list->GetCount() && !list->GetItem(pin).empty();
}

bool TIOWarriorRemote::TakeBoard(const THidDeviceInfo& info) {
    // Every path answers true, so this check is what makes the first matching board win.
    if (board_) {
        return true;
    }
    const int portBytes = IOWarriorPortBytes(info);
    if (portBytes == 0 || info.serial != serial_) {
        return true;
    }
    std::shared_ptr<IHidDevice> board = HidDeviceController().CheckOut(info);
    if (!board) {
        return true; // another remote holds it
    }
    {
        std::lock_guard lock(imageMutex_);
        portBytes_ = portBytes;
        outputLength_ = info.outputReportLength;
        inputMask_.assign(static_cast<std::size_t>(portBytes), 0);
        portImage_.fill(0xFF);
        for (int p = 0; p < portBytes * 8; ++p) {
            // Either command, on or off, makes the pin an input. The mask is built only here, so a
            // command edited while the board is held does not change it.
            if (HasText(portOn_, p) || HasText(portOff_, p)) {
                inputMask_[static_cast<std::size_t>(p / 8)] |= static_cast<std::uint8_t>(1u << (p % 8));
            }
        }
    }
    Ref<TDeviceRelay> relay = relay_;
    // The handler holds its own reference to the relay and none to the remote, so a late report
    // cannot reach a remote that is gone.
    board->SetDataHandler([relay](std::string_view report) { relay->Push(std::string(report)); });
    board_ = std::move(board);
    return true;
}

void TIOWarriorRemote::DoStart() {
    relay_ = MakeRef<TDeviceRelay>(Instance(), "HID_INPUT", kReportLimit);
    // Subscribed before the search, because reports may come in as soon as TakeBoard sets the data
    // handler.
    MessageQueue()->Subscribe(relay_.get());
    HidDeviceController().Enumerate([this](const THidDeviceInfo& info) { return TakeBoard(info); });
    if (!board_) {
        // Undoes the subscription before raising, so a failed start leaves no relay behind.
        MessageQueue()->Unsubscribe(relay_.get());
        relay_ = nullptr;
        throw EOndavera(Translate("IOWarrior device not found."));
    }
}

void TIOWarriorRemote::DoStop() {
    if (board_) {
        HidDeviceController().CheckIn(board_);
    }
    if (relay_) {
        MessageQueue()->Unsubscribe(relay_.get());
        relay_ = nullptr;
    }
}

void TIOWarriorRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseRemote::ProcessMessage(message);
    if (message->GetMessageType() != "HID_INPUT") {
        return;
    }
    Ref<TDeviceRelay> relay;
    {
        ReadScope read(*this);
        // Copied under the read lock, so the relay stays valid in the loop even if DoStop clears
        // the member meanwhile.
        relay = relay_;
    }
    std::string report;
    // Empties the relay, so one message can cover several reports and a later one may find
    // nothing.
    while (relay && relay->Take(report)) {
        InputReport(report);
    }
}

void TIOWarriorRemote::InputReport(const std::string& ports) {
    // Changes are collected under the lock and fired after it. A command that leads to SetPort
    // would lock imageMutex_ again, and std::mutex is not recursive.
    std::vector<std::pair<int, bool>> changes; // pin, went low
    {
        std::lock_guard lock(imageMutex_);
        // A short report updates only the bytes it has; anything beyond the board's ports is
        // ignored.
        const int bytes = std::min(portBytes_, static_cast<int>(ports.size()));
        for (int k = 0; k < bytes; ++k) {
            const auto index = static_cast<std::size_t>(k);
            const auto now = static_cast<std::uint8_t>(ports[index]);
            const std::uint8_t before = portImage_[index];
            if (now == before) {
                continue;
            }
            portImage_[index] = now;
            for (int j = 0; j < 8; ++j) {
                const bool high = (now >> j) & 1;
                if (high != (((before >> j) & 1) != 0)) {
                    // If byte 1 goes from 0xFF to 0xFB, only bit 2 differs: pin 10 went low and
                    // its on command fires.
                    changes.emplace_back(8 * k + j, !high);
                }
            }
        }
    }
    for (const auto& [pin, low] : changes) {
        const Ref<IStrings>& list = low ? portOn_ : portOff_;
        if (HasText(list, pin)) {
            RemoteCommand(list->GetItem(pin));
        }
    }
}

void TIOWarriorRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    portOn_->Clear();
    portOff_->Clear();
    serial_ = config->ReadString(ccRemote, Section, "Serial", "");
    for (int n = 0; n < kPins; ++n) {
        // Pins without a command get an empty entry too, so that the list index stays the pin
        // number.
        portOn_->Add(config->ReadString(ccRemote, Section, Format("On%d", n), ""));
        portOff_->Add(config->ReadString(ccRemote, Section, Format("Off%d", n), ""));
    }
}

void TIOWarriorRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccRemote, Section, "Serial", serial_);
    for (int n = 0; n < portOn_->GetCount(); ++n) {
        // Empty commands are left out; loading reads a missing key as empty.
        if (!portOn_->GetItem(n).empty()) {
            config->WriteString(ccRemote, Section, Format("On%d", n), portOn_->GetItem(n));
        }
        if (n < portOff_->GetCount() && !portOff_->GetItem(n).empty()) {
            config->WriteString(ccRemote, Section, Format("Off%d", n), portOff_->GetItem(n));
        }
    }
}

// ---- module

std::string TIOWarriorModule::GetClassDescription() {
    return Translate("IOWarrior Interface");
}

void TIOWarriorModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    // Without an instance or a factory, nothing is registered.
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TIOWarriorRemote>());
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterIOWarriorModule(TModuleRegistry& registry) {
    registry.Register("IOWarrior",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TIOWarriorModule>(instance)); });
}

} // namespace ondavera
