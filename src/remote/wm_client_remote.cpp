/*
 * Implements a remote control that trades window-style messages with a server program over Unix
 * datagram sockets. Starting the remote opens a socket of its own and sends the server a
 * registration message with the handle of that socket; stopping it sends the unregister message
 * and closes the socket. A thread in TWindow receives input datagrams and posts them as "WM_INPUT"
 * messages, which ProcessMessage turns into a key and looks up among the configured commands.
 * Output goes the other way, from SetOutput straight to the server's socket. The module at the end
 * registers the remote and its dialogs with the factory.
 */
#include "remote/wm_client_remote.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "remote/remote_form_hooks.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondavera {

namespace {

bool Address(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero must fit as well, so with the 108 bytes Linux gives sun_path the
    // longest path is 107 bytes.
    if (text.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// A message name must be one line of text; an empty one cannot be registered.
bool ValidName(const std::string& name) {
    return !name.empty() && name.find_first_of("\r\n", 0) == std::string::npos && name.find('\0') == std::string::npos;
}

bool ParseInt(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    // The whole text has to be one number: "12x", an empty text and a value too large for long
    // long all fail, while "-5" is accepted.
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

} // namespace

std::filesystem::path WindowMessageFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. The fallback carries the user id, so users sharing the
    // temporary folder get separate ones, such as "ondavera-wm-1000" for user 1000.
    std::filesystem::path folder = runtime && *runtime
                                       ? std::filesystem::path(runtime) / "ondavera-wm"
                                       : std::filesystem::temp_directory_path() /
                                             ("ondavera-wm-" + std::to_string(::getuid()));
    return folder;
}

std::filesystem::path WindowMessageSocket(const std::string& windowName) {
    // The name goes into the path as it is. DoStart refuses names with a slash or a zero byte
    // before it uses the result.
    return WindowMessageFolder() / ("wm-" + windowName + ".sock");
}

// The client's own window: a datagram socket only its user can reach, with a thread that
// posts each input event from the server as "WM_INPUT" (wParam, lParam).
class TWMClientRemote::TWindow final : public TUpdateObject {
public:
    explicit TWindow(IInstanceData* instance) : TUpdateObject(instance, TLockRank::AudioSource) {}
    ~TWindow() override { Close(); }

    // Returns the errno of a failure, 0 on success.
    int Open(const std::filesystem::path& server) {
        // Shared by all windows of the process, so that several clients in it get different
        // handles.
        static std::atomic<std::uint32_t> next{1};
        const std::filesystem::path folder = WindowMessageFolder();
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        struct stat info{};
        // lstat reports a link itself instead of its target, which the next test relies on. It
        // also catches a folder that could not be created, since that error was ignored above.
        if (::lstat(folder.c_str(), &info) != 0) {
            return errno;
        }
        // A link would let whoever made it choose where the sockets go.
        if (S_ISLNK(info.st_mode)) {
            return ELOOP;
        }
        // Only this user may post to its windows.
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || ::chmod(folder.c_str(), 0700) != 0) {
            return EACCES;
        }
        // Mixes the process id with the counter: process 1000 opening its first window gets
        // 4096000 ^ 1 = 4096001. The same number names the socket file, so it ties the handle sent
        // to the server to this socket.
        handle_ = (static_cast<std::uint32_t>(::getpid()) << 12) ^ next.fetch_add(1);
        path_ = folder / ("wmclient-" + std::to_string(handle_) + ".sock");
        sockaddr_un own{};
        // The server's address is kept in server_ for every later Post; both paths must fit into a
        // socket address.
        if (!Address(path_, own) || !Address(server, server_)) {
            return ENAMETOOLONG;
        }
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (fd_ < 0 || wake_ < 0) {
            return errno;
        }
        ::unlink(path_.c_str());
        // bind fails if the file already exists, which is why a socket left behind under the same
        // name is removed first.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            return errno;
        }
        ::chmod(path_.c_str(), 0600);
        // Started last, because Receive uses fd_ and wake_ without a lock and needs both to be
        // open.
        thread_ = std::thread([this] { Receive(); });
        return 0;
    }

    void Close() {
        // Stops the thread before its descriptors are closed. A second call finds nothing left to
        // do, so the destructor can follow an explicit Close, and it also cleans up after an Open
        // that failed halfway.
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            // Receive does not read this value back; wake_ simply stays readable and ends its
            // loop.
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
            fd_ = -1;
        }
        if (wake_ >= 0) {
            ::close(wake_);
            wake_ = -1;
        }
    }

    // Posts one message to the server; false (errno set) when it cannot be delivered.
    bool Post(const std::string& name, long long wParam, long long lParam) {
        // Three lines make up a message: name "Out" with 3 and 1 becomes "Out\n3\n1". A line break
        // inside the name would shift the numbers, hence the ValidName checks before a name is
        // used.
        const std::string text = name + "\n" + std::to_string(wParam) + "\n" + std::to_string(lParam);
        // MSG_DONTWAIT makes a full queue at the server a failure instead of a wait.
        return ::sendto(fd_, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&server_),
                        sizeof server_) == static_cast<ssize_t>(text.size());
    }

    std::uint32_t Handle() const { return handle_; }

private:
    void Receive() {
        char buffer[512];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Tested before the socket, so a request to stop wins over input that is still
            // waiting.
            if (fds[1].revents != 0) {
                return;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            // An empty datagram or a failed read is skipped and the loop waits again.
            if (n <= 0) {
                continue;
            }
            // "1024", wParam, lParam; anything else is not an input event.
            const std::string text(buffer, static_cast<std::size_t>(n));
            const std::size_t first = text.find('\n');
            const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
            long long wParam = 0;
            long long lParam = 0;
            // In "1024\n5\n1" the breaks are at 4 and 6, which gives "5" and "1". With fewer than
            // two breaks second is npos, and the first test ends the condition before the substr
            // calls could use it.
            if (second == std::string::npos || text.compare(0, first, std::to_string(kWMUser)) != 0 ||
                !ParseInt(text.substr(first + 1, second - first - 1), wParam) ||
                !ParseInt(text.substr(second + 1), lParam)) {
                continue;
            }
            // As the window procedure sees them: signed 32-bit numbers.
            NotifyWithData("WM_INPUT", TVariantArray{TVariant(static_cast<std::int32_t>(wParam)),
                                                     TVariant(static_cast<std::int32_t>(lParam))});
        }
    }

    int fd_ = -1;
    int wake_ = -1;
    std::uint32_t handle_ = 0;
    std::filesystem::path path_;
    sockaddr_un server_{};
    std::thread thread_;
};

TWMClientRemote::TWMClientRemote(IInstanceData* instance)
    : TBaseRemote(instance), messages_(TStringsAdapter::Create()) {}

TWMClientRemote::~TWMClientRemote() = default;

std::string TWMClientRemote::GetCaption() {
    return Format(Translate("%s (%s)"), RemoteDescription(), GetWindowName());
}

std::uint32_t TWMClientRemote::GetOwnWindow() {
    ReadScope read(*this);
    // Returns 0 while the remote is not started.
    return window_ ? window_->Handle() : 0;
}

void TWMClientRemote::SetOutput(int iNumber, int iValue) {
    ReadScope read(*this);
    if (!window_) {
        throw EOndavera(Translate("WMClient interface not enabled."));
    }
    // The output's number travels as wParam and its value as lParam.
    window_->Post(setOutputMessage_, iNumber, iValue);
}

void TWMClientRemote::DoStart() {
    // The names are checked before any socket is opened, so a bad setting leaves nothing to undo.
    if (!ValidName(registerMessage_)) {
        throw EOndavera(FormatTr("Error determining Register message: %d", EINVAL));
    }
    if (!ValidName(setOutputMessage_)) {
        throw EOndavera(FormatTr("Error determining SetOutput message: %d", EINVAL));
    }
    const std::filesystem::path server = WindowMessageSocket(windowName_);
    struct stat info{};
    // A slash would lead out of the message folder, and a zero byte would cut the path short when
    // it is passed on as a C string.
    if (windowName_.find('/') != std::string::npos || windowName_.find('\0') != std::string::npos) {
        throw EOndavera(FormatTr("Error determining window handle: %d", EINVAL));
    }
    if (::stat(server.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        throw EOndavera(FormatTr("Error determining window handle: %d", errno ? errno : ENOTSOCK));
    }
    auto window = MakeRef<TWindow>(Instance());
    // If this fails, the local reference is dropped with the exception and the destructor closes
    // whatever Open had created.
    if (const int error = window->Open(server)) {
        throw EOndavera(FormatTr("Error determining window handle: %d", error));
    }
    // Done before registering, so that the window is already subscribed when the server begins to
    // send input.
    MessageQueue()->Subscribe(window.get());
    // Registration carries the handle found in this window's socket name and the message number
    // that Receive expects on the first line of each input event.
    if (!window->Post(registerMessage_, window->Handle(), kWMUser)) {
        // Saved at once, because the cleanup calls that follow may change errno.
        const int error = errno;
        MessageQueue()->Unsubscribe(window.get());
        window->Close();
        throw EOndavera(FormatTr("Error determining window handle: %d", error));
    }
    // Set only when everything has succeeded; after any failure above the remote still counts as
    // stopped.
    window_ = std::move(window);
}

void TWMClientRemote::DoStop() {
    if (!window_) {
        return;
    }
    // The member is cleared first, so SetOutput and ProcessMessage treat the remote as stopped
    // even if this method ends in an exception.
    Ref<TWindow> window = std::move(window_);
    window_ = nullptr;
    const bool valid = ValidName(unregisterMessage_);
    // An invalid name is only noted here. The error is thrown at the end, after the window has
    // been unsubscribed and closed. The result of Post is not checked, so a server that is already
    // gone does not hold up the stop.
    if (valid) {
        window->Post(unregisterMessage_, window->Handle(), 0);
    }
    MessageQueue()->Unsubscribe(window.get());
    window->Close();
    if (!valid) {
        throw EOndavera(FormatTr("Error determining Unregister message: %d", EINVAL));
    }
}

void TWMClientRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseRemote::ProcessMessage(message);
    if (message->GetMessageType() != "WM_INPUT" || message->GetDataCount() < 2 || !window_) {
        return;
    }
    // Builds the key under which commands are stored: wParam 5 and lParam 1 give "5_1". Input
    // without a configured command is ignored.
    const std::string key = std::to_string(message->GetData(0).As<std::int32_t>()) + "_" +
                            std::to_string(message->GetData(1).As<std::int32_t>());
    if (messages_->IndexOfName(key) >= 0) {
        RemoteCommand(messages_->GetValue(key));
    }
}

void TWMClientRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    windowName_ = config->ReadString(ccRemote, Section, "WindowName", "");
    registerMessage_ = config->ReadString(ccRemote, Section, "RegisterMessage", "");
    unregisterMessage_ = config->ReadString(ccRemote, Section, "UnregisterMessage", "");
    setOutputMessage_ = config->ReadString(ccRemote, Section, "SetOutputMessage", "");
    Ref<IStrings> lines = config->ReadSectionValues(ccRemote, Section);
    // The loop is skipped if the configuration returns no list. The section also holds the
    // settings read above, so the lines have to be filtered.
    for (int i = 0; lines && i < lines->GetCount(); ++i) {
        // "Input<digits>_<digits>=<command>"
        const std::string line = lines->GetItem(i);
        const std::size_t equals = line.find('=');
        if (line.compare(0, 5, "Input") != 0 || equals == std::string::npos) {
            continue;
        }
        // For "Input5_1=Play" the equals sign is at 8 and the key is "5_1". Only the first equals
        // sign splits the line, so the command itself may contain more of them.
        const std::string key = line.substr(5, equals - 5);
        const std::size_t underscore = key.find('_');
        const auto digits = [](const std::string& s) {
            return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
        };
        // Both halves must be non-empty and consist of digits, so "Input_1" or "InputA_1" is
        // passed over.
        if (underscore == std::string::npos || !digits(key.substr(0, underscore)) ||
            !digits(key.substr(underscore + 1))) {
            continue;
        }
        messages_->SetValue(key, line.substr(equals + 1));
    }
}

void TWMClientRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccRemote, Section, "WindowName", windowName_);
    config->WriteString(ccRemote, Section, "RegisterMessage", registerMessage_);
    config->WriteString(ccRemote, Section, "UnregisterMessage", unregisterMessage_);
    config->WriteString(ccRemote, Section, "SetOutputMessage", setOutputMessage_);
    for (int i = 0; i < messages_->GetCount(); ++i) {
        // Puts back the prefix that loading strips, so the key "5_1" is written as "Input5_1" and
        // is found again by DoLoadConfig.
        config->WriteString(ccRemote, Section, "Input" + messages_->GetName(i), messages_->GetValueFromIndex(i));
    }
}

// ---- module

std::string TWMClientModule::GetClassDescription() {
    return Translate("Local Message Client Remote");
}

void TWMClientModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    // Without an instance or a factory nothing is registered, and the module still initializes.
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TWMClientRemote>());
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterWMClientModule(TModuleRegistry& registry) {
    // Registers a function that creates the module, so no module object is made at this point.
    registry.Register("WMClient",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TWMClientModule>(instance)); });
}

} // namespace ondavera
