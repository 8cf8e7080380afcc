/*
 * Finds the serial devices of the machine and hands out port objects that several users can share,
 * driven through termios. The manager's constructor searches the device patterns and fixes the
 * numbering; GetPort then maps a name to a device, reuses a port that already stands for it, or
 * creates one with settings from the configuration. Open configures the descriptor and starts a
 * receive thread that posts incoming bytes as messages, while SendStr writes directly from the
 * caller's thread. Close wakes that thread through an eventfd and waits for it before the
 * descriptors go. portMutex_ guards each port's descriptor and settings.
 */
#include "remote/serial_port_manager.h"

#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"
#include "core/platform/thread_name.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ondavera {

namespace {

// A read of the receive thread posts at most this much in one message.
constexpr std::size_t kMaxChunk = 64 * 1024;
// How long SendStr waits for room in the output queue of the device.
constexpr int kWriteTimeoutMs = 2000;

std::string CannotOpen(const std::string& device) {
    return Translate("Cannot open port '") + device + "'";
}

[[noreturn]] void PortNotOpen() {
    throw EOndavera(Translate("Port not open"));
}

// Termios takes speed codes, not plain numbers, so the rate is looked up. A rate outside the table
// gives B0, which ApplySettings turns into an error; set on a line, B0 would mean hang up.
speed_t SpeedOf(int baudRate) {
    static const std::pair<int, speed_t> speeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& [rate, speed] : speeds) {
        if (rate == baudRate) {
            return speed;
        }
    }
    return B0;
}

// The device a path stands for, to tell two names of one device apart from two devices.
std::string DeviceKey(const std::string& device) {
    // Resolving symbolic links gives a by-id link and the ttyUSB node it points to the same key. A
    // path that cannot be resolved stands for itself and is compared as text.
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(device, error);
    return error ? device : canonical.string();
}

// Ports that open, or that another program holds, count as present; a serial device
// node without hardware behind it fails with EIO and does not.
bool Probe(const std::string& device) {
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier signal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES || errno == EBUSY;
    }
    termios tio{};
    const bool tty = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    return tty;
}

// Natural order within one pattern: ttyS2 before ttyS10.
bool ShorterFirst(const std::string& a, const std::string& b) {
    // Works because the paths of one pattern share their prefix: the shorter path has the shorter
    // number, and paths of equal length sort as text.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Accepts "COM" followed by at least one digit: "COM12" sets number to 12. On false, number keeps
// the value it had.
bool IsComName(const std::string& name, int& number) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) {
        return false;
    }
    std::size_t end = 3;
    long long value = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
        // Past any port a machine has: such a name stands for no device.
        value = std::min<long long>(value * 10 + (name[end] - '0'), 1LL << 31);
        ++end;
    }
    if (end == 3) {
        return false;
    }
    // The loop caps the value at 2147483648, one more than an int holds, so this second limit
    // brings it to 2147483647 before the cast.
    number = static_cast<int>(std::min<long long>(value, 0x7FFFFFFF));
    return true;
}

// The configuration section is the port name as the caller of GetPort wrote it. Without an
// instance or a configuration the defaults of TComPortSettings apply.
TComPortSettings ReadPortSettings(IInstanceData* instance, const std::string& section) {
    TComPortSettings settings;
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    if (!config) {
        return settings;
    }
    settings.baudRate = config->ReadInteger(ccSerial, section, "BaudRate", 9600);
    const std::int32_t byteSize = config->ReadInteger(ccSerial, section, "ByteSize", 8);
    // Checked before narrowing to a byte, or 264 would silently turn into 8. Sizes within 0 to 255
    // that termios has no code for pass here and are refused by ApplySettings.
    if (byteSize < 0 || byteSize > 255) {
        throw ERangeError();
    }
    settings.byteSize = static_cast<std::uint8_t>(byteSize);
    const std::string parity = config->ReadString(ccSerial, section, "Parity", "N");
    // The first letter alone decides, so "Even" counts as 'E'. An empty text or another first
    // letter, lower case included, means no parity.
    settings.parity = !parity.empty() && std::strchr("EMOS", parity[0]) ? parity[0] : 'N';
    const std::string stopBits = config->ReadString(ccSerial, section, "StopBits", "1");
    settings.stopBits = stopBits == "2" ? 2.0f : stopBits == "1.5" ? 1.5f : 1.0f;
    settings.rxBuffer = config->ReadInteger(ccSerial, section, "RxBuffer", 1024);
    settings.txBuffer = config->ReadInteger(ccSerial, section, "TxBuffer", 1024);
    if (settings.rxBuffer < 0 || settings.txBuffer < 0) {
        throw ERangeError();
    }
    return settings;
}

Ref<ISerialPortManager> CreateManager(IInstanceData* instance) {
    return Ref<ISerialPortManager>(MakeRef<TSerialPortManager>(instance));
}

} // namespace

// ---- port

TComPortAdapter::TComPortAdapter(IInstanceData* instance, std::string name, std::string device, int number,
                                 const TComPortSettings& settings)
    : TUpdateObject(instance, TLockRank::AudioSource), name_(std::move(name)), device_(std::move(device)),
      number_(number), settings_(settings) {}

TComPortAdapter::~TComPortAdapter() = default;

// The receive thread works on this object, so it has to end before the base class begins its own
// teardown.
void TComPortAdapter::BeforeDestruction() {
    Close();
    TUpdateObject::BeforeDestruction();
}

bool TComPortAdapter::IsOpen() {
    std::lock_guard lock(portMutex_);
    return fd_ >= 0;
}

TComPortSettings TComPortAdapter::Settings() {
    std::lock_guard lock(portMutex_);
    return settings_;
}

// Stores the new line settings and applies them at once if the port is open, otherwise at the next
// Open. An unknown parity or stop bit value leaves the previous one in place; baud rate and byte
// size are stored as given and checked by ApplySettings.
void TComPortAdapter::SetParameters(int iBaudRate, std::uint8_t iByteSize, char iParity, float iStopBits) {
    std::lock_guard lock(portMutex_);
    settings_.baudRate = iBaudRate;
    settings_.byteSize = iByteSize;
    // strchr also finds the terminating zero of its string, so '\0' has to be excluded separately.
    if (std::strchr("EMNOS", iParity) && iParity != '\0') {
        settings_.parity = iParity;
    }
    if (iStopBits == 1.0f || iStopBits == 1.5f || iStopBits == 2.0f) {
        settings_.stopBits = iStopBits;
    }
    if (fd_ >= 0) {
        ApplySettings();
    }
}

void TComPortAdapter::SetRxBuffer(int iSize) {
    if (iSize < 0) {
        throw ERangeError();
    }
    std::lock_guard lock(portMutex_);
    settings_.rxBuffer = iSize;
}

void TComPortAdapter::SetTxBuffer(int iSize) {
    if (iSize < 0) {
        throw ERangeError();
    }
    std::lock_guard lock(portMutex_);
    settings_.txBuffer = iSize;
}

// Starts from the current attributes of the device and changes the local copy. Byte size and baud
// rate are checked before tcsetattr, so a value refused here leaves the line as it was. The caller
// holds portMutex_ and fd_ is open.
void TComPortAdapter::ApplySettings() {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        throw EOndavera(CannotOpen(device_));
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem status lines, so a device without carrier detect still works; CREAD
    // turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // The byte size is a field of several bits and the cases below only add bits, so CSIZE must be
    // cleared first or an old size would mix with the new one.
    tio.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    switch (settings_.byteSize) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default:
        throw EOndavera(Format(Translate("Unsupported byte size %d on port '%s'"), settings_.byteSize, device_));
    }
    // With CMSPAR the parity bit is constant: PARODD then selects mark, and its absence space.
    switch (settings_.parity) {
    case 'E': tio.c_cflag |= PARENB; break;
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
    case 'M': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // Termios has no one and a half stop bits: a UART sends them for CSTOPB with 5 data bits.
    if (settings_.stopBits != 1.0f) {
        tio.c_cflag |= CSTOPB;
    }
    const speed_t speed = SpeedOf(settings_.baudRate);
    if (speed == B0) {
        throw EOndavera(Format(Translate("Unsupported baud rate %d on port '%s'"), settings_.baudRate, device_));
    }
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // A single byte is enough to make the descriptor readable, and no timer between bytes delays
    // it.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        throw EOndavera(CannotOpen(device_));
    }
}

// Does nothing on a port already open, so each user may call it without asking first. Failures in
// setting up the device close the descriptor again and leave fd_ at -1, so a later Open can try
// anew.
void TComPortAdapter::Open() {
    std::lock_guard lock(portMutex_);
    if (fd_ >= 0) {
        return;
    }
    if (device_.empty()) {
        throw EOndavera(CannotOpen(name_));
    }
    // The descriptor stays nonblocking for as long as it is open: the read loops end when nothing
    // is left, and SendStr waits in poll instead of in write.
    const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
        // Also a path that is no terminal: only serial devices are opened.
        DebugLog(Format("Opening %s: %s", device_, std::strerror(errno)));
        if (fd >= 0) {
            ::close(fd);
        }
        throw EOndavera(CannotOpen(device_));
    }
    ::ioctl(fd, TIOCEXCL);
    // ApplySettings works on fd_, so the member is set first and taken back if the settings are
    // refused.
    fd_ = fd;
    try {
        ApplySettings();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    // A pseudo terminal has no modem lines; that is no reason to refuse it.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIS, &lines);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        ::close(fd_);
        fd_ = -1;
        throw EOndavera(CannotOpen(device_));
    }
    // The thread gets its own copies of both descriptors, so it reads neither member and needs no
    // lock.
    receiver_ = std::thread([this, fd = fd_, wake = wake_] { ReceiveLoop(fd, wake); });
}

void TComPortAdapter::Close() {
    std::lock_guard lock(portMutex_);
    CloseLocked();
}

// Ends the thread before closing the descriptors: closed earlier, their numbers could be reused by
// another open while the thread still polls them. The caller holds portMutex_. A second call finds
// fd_ at -1 and returns.
void TComPortAdapter::CloseLocked() {
    if (fd_ < 0) {
        return;
    }
    // An eventfd takes an 8-byte number and adds it to its counter. The receive thread never reads
    // it back, so the signal stays visible to whichever poll comes next.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    if (receiver_.joinable()) {
        // A thread cannot join itself, so when the call comes from the receive thread it is
        // detached instead.
        if (receiver_.get_id() == std::this_thread::get_id()) {
            receiver_.detach();
        } else {
            receiver_.join();
        }
    }
    ::close(fd_);
    ::close(wake_);
    fd_ = -1;
    wake_ = -1;
}

// Sleeps in poll until the device or the wake descriptor has something, gathers what is there and
// posts it as one message. Message boundaries follow timing, not the protocol: one frame may
// arrive split over several messages, or several frames in one.
void TComPortAdapter::ReceiveLoop(int fd, int wake) {
    SetThreadName("ComPort " + name_);
    std::string chunk;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            DebugLog(Format("Receiving on %s: %s", device_, std::strerror(errno)));
            return;
        }
        // Tested before the device, so a Close ends the thread even while data keeps coming in.
        if (fds[0].revents != 0) {
            return;
        }
        chunk.clear();
        // The size limit makes a steady stream go out in portions instead of growing one message
        // without end. What is left stays readable and is taken on the next turn.
        while (chunk.size() < kMaxChunk) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                chunk.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        if (!chunk.empty()) {
            try {
                // The port name comes first so that a receiver can tell ports apart. A standard
                // exception from posting costs this chunk but not the thread; leaving the thread
                // function, it would end the program.
                NotifyWithData("COMPORT_DATA", TVariantArray{TVariant(name_), TVariant(chunk)});
            } catch (const std::exception& e) {
                DebugLog(Format("Posting data of %s: %s", name_, e.what()));
            }
        } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // The line hung up (the far end went, an adapter was pulled): wait for it to come
            // back, or for Close, without spinning.
            pollfd wait{wake, POLLIN, 0};
            // On a dead line the main poll returns at once, so this waits on the wake descriptor
            // alone, which gives about ten attempts a second.
            if (::poll(&wait, 1, 100) > 0) {
                return;
            }
        }
    }
}

// Holds portMutex_ for the whole string, so the bytes of two senders do not mix, and a Close
// meanwhile waits. The device may take a part at a time: if it accepts 60 of 100 bytes, the next
// write starts at offset 60. An exception can therefore come after some bytes have gone out.
void TComPortAdapter::SendStr(const std::string& Tx) {
    std::lock_guard lock(portMutex_);
    if (fd_ < 0) {
        PortNotOpen();
    }
    std::size_t done = 0;
    while (done < Tx.size()) {
        const ssize_t n = ::write(fd_, Tx.data() + done, Tx.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            throw EOndavera(Format(Translate("Error writing to port '%s': %s"), device_, std::strerror(errno)));
        }
        pollfd out{fd_, POLLOUT, 0};
        // The limit applies to each wait, not to the whole string: a long text on a slow line may
        // take longer as long as room keeps appearing.
        if (::poll(&out, 1, kWriteTimeoutMs) <= 0) {
            throw EOndavera(Format(Translate("Timeout writing to port '%s'"), device_));
        }
    }
}

// Returns what is queued at this moment without waiting, and an empty string on a closed port.
// While the port is open the receive thread reads the same descriptor, so bytes it took first go
// out as COMPORT_DATA and do not appear here.
std::string TComPortAdapter::ReceiveStr() {
    std::lock_guard lock(portMutex_);
    std::string received;
    if (fd_ < 0) {
        return received;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return received;
        }
    }
}

void TComPortAdapter::SetDTR(bool iValue) {
    std::lock_guard lock(portMutex_);
    if (fd_ < 0) {
        PortNotOpen();
    }
    int line = TIOCM_DTR;
    // These requests set or clear just the lines given, so RTS keeps its state. Unlike in Open, a
    // device without modem lines is an error here.
    if (::ioctl(fd_, iValue ? TIOCMBIS : TIOCMBIC, &line) != 0) {
        throw EOndavera(Format(Translate("Cannot set DTR on port '%s'"), device_));
    }
}

// ---- manager

const std::vector<std::string>& TSerialPortManager::DefaultPatterns() {
    // The order decides the "COMn" numbers. The by-id links come last, so an adapter already found
    // as ttyUSB or ttyACM keeps that entry.
    static const std::vector<std::string> patterns = {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*",
                                                      "/dev/serial/by-id/*"};
    return patterns;
}

TSerialPortManager::TSerialPortManager(IInstanceData* instance)
    : TSerialPortManager(instance, DefaultPatterns()) {}

TSerialPortManager::TSerialPortManager(IInstanceData* instance, const std::vector<std::string>& patterns)
    : TUpdateObject(instance, TLockRank::AudioSource) {
    // Holds the resolved path of each device accepted so far. With ttyS0, ttyUSB0 and a by-id link
    // to ttyUSB0, devices_ gets the first two as COM1 and COM2, and the link goes to stableNames_
    // alone.
    std::vector<std::string> keys;
    for (const std::string& pattern : patterns) {
        glob_t found{};
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
            std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
            std::sort(paths.begin(), paths.end(), ShorterFirst);
            for (const std::string& path : paths) {
                std::string key = DeviceKey(path);
                const bool known = std::find(keys.begin(), keys.end(), key) != keys.end();
                // A device already in the list passed the probe under its other name and is not
                // opened again.
                if (!known && !Probe(path)) {
                    continue;
                }
                // The names the system gives each adapter by its serial number stay with it
                // however many others are plugged in, where "COMn" follows the order found.
                if (std::filesystem::path(path).parent_path().filename() == "by-id") {
                    stableNames_.push_back(path);
                }
                if (!known) {
                    keys.push_back(std::move(key));
                    devices_.push_back(path);
                }
            }
        }
        ::globfree(&found);
    }
}

TSerialPortManager::~TSerialPortManager() = default;

void TSerialPortManager::BeforeDestruction() {
    std::vector<Ref<TComPortAdapter>> ports;
    {
        UpdateScope update(*this);
        // The list is emptied inside the update scope but the ports are closed after it, because
        // Close may wait for a receive thread that is busy posting.
        ports.swap(ports_);
        update.End();
    }
    // A user that still holds a port finds it closed, never freed.
    for (const Ref<TComPortAdapter>& port : ports) {
        port->Close();
    }
    ports.clear();
    TUpdateObject::BeforeDestruction();
}

Ref<IStrings> TSerialPortManager::GetPortList() {
    Ref<IStrings> list = TStringsAdapter::Create();
    for (std::size_t n = 1; n <= devices_.size(); ++n) {
        list->Add(Format("COM%d", static_cast<int>(n)));
    }
    for (const std::string& name : stableNames_) {
        list->Add(name);
    }
    return list;
}

// Numbers count from 1: with three devices COM3 is devices_[2], while COM0 and COM4 give an empty
// string. A path is returned as it is, without checking that it exists.
std::string TSerialPortManager::DeviceOf(const std::string& name) {
    int number = 0;
    if (IsComName(name, number)) {
        return number >= 1 && static_cast<std::size_t>(number) <= devices_.size() ? devices_[number - 1]
                                                                                   : std::string();
    }
    return !name.empty() && name[0] == '/' ? name : std::string();
}

// Looks for a port of the same name, then for one on the same device, and creates a port if
// neither exists. The new port is not opened here.
Ref<IComPort> TSerialPortManager::GetPort(const std::string& iName) {
    UpdateScope update(*this);
    const bool path = !iName.empty() && iName[0] == '/';
    for (const Ref<TComPortAdapter>& port : ports_) {
        if (path ? port->Name() == iName : SameText(port->Name(), iName)) {
            update.End();
            return Ref<IComPort>(port);
        }
    }
    int number = 0;
    if (!path && !IsComName(iName, number)) {
        throw EOndavera(FormatTr("Invalid port: %s", iName));
    }
    // May be empty, as for COM9 on a machine with two devices. The port is still created and kept,
    // and its Open reports the error.
    const std::string device = DeviceOf(iName);
    // Two names of one device ("COM1" and its path) share the port.
    if (!device.empty()) {
        const std::string key = DeviceKey(device);
        for (const Ref<TComPortAdapter>& port : ports_) {
            if (!port->Device().empty() && DeviceKey(port->Device()) == key) {
                update.End();
                return Ref<IComPort>(port);
            }
        }
    }
    // Read once, under the name of the first user. Whoever asks later for the same device by
    // another name shares these settings.
    const TComPortSettings settings = ReadPortSettings(Instance(), iName);
    Ref<TComPortAdapter> port = MakeRef<TComPortAdapter>(Instance(), iName, device, number, settings);
    ports_.push_back(port);
    update.End();
    return Ref<IComPort>(port);
}

void RegisterSerialPortManager() {
    SetSerialPortManagerCreator(&CreateManager);
}

} // namespace ondavera
