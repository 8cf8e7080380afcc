/*
 * Connects remotes to a shared serial port and turns the received bytes into command texts.
 * DoStart opens the port and subscribes to it, ProcessMessage passes each data chunk to
 * DataReceived, and TSerialRemote cuts the chunks into lines for RemoteCommand.
 */
#include "remote/com_port_remote.h"

#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/services/serial_port_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

namespace ondavera {

namespace {

constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;

} // namespace

TBaseComPortRemote::TBaseComPortRemote(IInstanceData* instance) : TBaseRemote(instance) {}

std::string TBaseComPortRemote::GetPortName() {
    return GetLockedString(portName_);
}

void TBaseComPortRemote::SetPortName(const std::string& Value) {
    SetLockedString(portName_, Value, kAllChanged);
}

std::string TBaseComPortRemote::GetCaption() {
    return Format(Translate("%s (%s)"), RemoteDescription(), GetPortName());
}

void TBaseComPortRemote::DoStart() {
    Ref<ISerialPortManager> manager = Instance() ? Instance()->GetSerialPortManager() : nullptr;
    if (!manager) {
        throw EOndavera(Translate("No serial port manager attached to instance."));
    }
    // The name is read directly, as Start already holds the lock.
    Ref<IComPort> port = manager->GetPort(portName_);
    port->Open();
    MessageQueue()->Subscribe(port.get());
    // Kept only after opening and subscribing succeeded. If Open throws, port_ stays null and
    // DoStop has nothing to undo.
    port_ = std::move(port);
}

void TBaseComPortRemote::DoStop() {
    if (port_) {
        MessageQueue()->Unsubscribe(port_.get());
        port_ = nullptr;
    }
}

void TBaseComPortRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    portName_ = Instance()->GetConfig()->ReadString(ccRemote, Section, "Port", "");
}

void TBaseComPortRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Instance()->GetConfig()->WriteString(ccRemote, Section, "Port", portName_);
}

void TBaseComPortRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseRemote::ProcessMessage(message);
    // The bytes are the second data element, so at least two must be present.
    if (message->GetMessageType() == "COMPORT_DATA" && message->GetDataCount() > 1) {
        const TVariant& data = message->GetData(1);
        if (data.Is<std::string>()) {
            DataReceived(data.As<std::string>());
        }
    }
}

// Chunks need not match lines: "AB\rC" followed by "D\r" fires "AB" and then "CD", with "C"
// waiting in the buffer between the calls.
void TSerialRemote::DataReceived(const std::string& Data) {
    std::size_t from = 0;
    if (overflow_) {
        const std::size_t end = Data.find('\r');
        // The overlong line has not ended yet, so this whole chunk belongs to it and is discarded.
        if (end == std::string::npos) {
            return;
        }
        overflow_ = false;
        from = end + 1;
    }
    buffer_.append(Data, from, std::string::npos);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\r', start)) != std::string::npos; start = end + 1) {
        RemoteCommand(buffer_.substr(start, end - start));
    }
    // Leaves just the unfinished tail; without a carriage return start is still 0 and nothing is
    // erased.
    buffer_.erase(0, start);
    // Complete lines are already gone, so only the tail counts: 65536 bytes are kept, 65537 are
    // dropped.
    if (buffer_.size() > kRemoteInputLimit) {
        // The rest of this line is dropped up to its carriage return; the next line counts again.
        buffer_.clear();
        overflow_ = true;
        LogError(FormatTr("Serial remote on port %s: a line longer than %d bytes was dropped", PortNameUnlocked(),
                          static_cast<int>(kRemoteInputLimit)));
    }
}

} // namespace ondavera
