/*
 * Implements system-wide hotkeys on X11 by grabbing keys on the root window. OpenX11Hotkeys
 * connects to the server and hands the connection to a backend object, which reads the keyboard
 * mapping and then starts an event thread. Register and Unregister run on the caller's thread and
 * change the table of grabs under a mutex; the event thread looks up each key press in that table
 * and calls the handler with the matching id. Both sides use the same connection, so a pipe wakes
 * the event thread when a reply read elsewhere may have queued events, and also when it must stop.
 */
#include "remote/ui/x11_hotkeys.h"

#include "core/platform/debug_log.h"
#include "remote/ui/key_codes.h"

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace ondavera {

namespace {

// A grab ignores Caps Lock and Num Lock: each key is grabbed with every combination of them.
constexpr std::array<std::uint16_t, 4> kLockVariants = {
    0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

bool IsWayland() {
    // Both variables are looked at because an X server may also answer inside a Wayland session,
    // so a successful connection alone proves nothing. An empty WAYLAND_DISPLAY counts as unset.
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (session && std::strcmp(session, "wayland") == 0) || (wayland && *wayland);
}

class TX11Hotkeys final : public TSysHotKey::IBackend {
public:
    TX11Hotkeys(xcb_connection_t* connection, xcb_window_t root, TSysHotKey::THandler handler)
        : connection_(connection), root_(root), handler_(std::move(handler)) {
        // Non-blocking at both ends: a full pipe cannot hold up Wake, and the event thread can
        // read until the pipe is empty.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_[0] = wake_[1] = -1;
        }
        // Must come before the thread starts: the key table is filled here without a lock and not
        // written again.
        LoadKeyboardMapping();
        thread_ = std::thread([this] { Run(); });
    }
    ~TX11Hotkeys() override {
        // The flag is set before the wake-up, so the thread finds it set when the byte arrives.
        // The join has to precede the ungrabs and the disconnect, as the thread still reads from
        // the connection.
        stopping_ = true;
        Wake();
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, grab] : grabs_) {
                Ungrab(grab);
            }
            xcb_flush(connection_);
        }
        xcb_disconnect(connection_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    bool Register(int id, unsigned modifiers, unsigned key) override {
        std::lock_guard lock(mutex_);
        const xcb_keycode_t keycode = Keycode(KeysymFromVirtualKey(static_cast<int>(key)));
        if (keycode == 0) {
            return false;
        }
        // Translates the caller's bits to X masks. For example, modifiers 3 sets Mod1 (8) and
        // Control (4), giving 12.
        std::uint16_t mask = 0;
        if (modifiers & 1) {
            mask |= XCB_MOD_MASK_1;
        }
        if (modifiers & 2) {
            mask |= XCB_MOD_MASK_CONTROL;
        }
        if (modifiers & 4) {
            mask |= XCB_MOD_MASK_SHIFT;
        }
        const TGrab grab{keycode, mask};
        std::vector<xcb_void_cookie_t> cookies;
        // All four requests go out before the first answer is read, which saves waiting for each
        // in turn. A Control grab (4) is asked for as 4, 6, 20 and 22.
        for (std::uint16_t extra : kLockVariants) {
            cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, mask | extra, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        bool granted = true;
        for (xcb_void_cookie_t cookie : cookies) {
            // Another client holding the key answers BadAccess.
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                granted = false;
                std::free(error);
            }
        }
        // Reading the answers may have queued a key press the event thread does not know of.
        Wake();
        // Some of the four variants may have been granted even though one was refused, so all are
        // released and the id is not recorded.
        if (!granted) {
            Ungrab(grab);
            xcb_flush(connection_);
            return false;
        }
        grabs_[id] = grab;
        return true;
    }

    void Unregister(int id) override {
        std::lock_guard lock(mutex_);
        auto it = grabs_.find(id);
        if (it == grabs_.end()) {
            return;
        }
        // The ungrabs are only queued here. The server handles a connection's requests in order,
        // so the reply to the focus query below shows that they have been carried out.
        Ungrab(it->second);
        grabs_.erase(it);
        // Released before the call returns, so another client may take the key at once.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        Wake();
    }

private:
    struct TGrab {
        xcb_keycode_t keycode;
        std::uint16_t mask;
    };

    // Makes the event thread look at the connection's queue again: a reply read on another
    // thread reads the events before it off the socket, and poll would not see them.
    void Wake() {
        if (wake_[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
        }
    }

    void Ungrab(const TGrab& grab) {
        for (std::uint16_t extra : kLockVariants) {
            xcb_ungrab_key(connection_, grab.keycode, root_, grab.mask | extra);
        }
    }

    void LoadKeyboardMapping() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        minKeycode_ = setup->min_keycode;
        // Both ends of the range count: keycodes 8 to 255 make 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
        if (!reply) {
            return;
        }
        perKeycode_ = reply->keysyms_per_keycode;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
    }

    // The first key whose unshifted or shifted symbol is the keysym.
    xcb_keycode_t Keycode(unsigned keysym) const {
        // A mapping that failed to load leaves perKeycode_ at 0. Returning here makes Register
        // fail and keeps the loop below from stepping by zero.
        if (keysym == 0 || perKeycode_ == 0) {
            return 0;
        }
        // The table holds one row of perKeycode_ symbols for each keycode. With 7 symbols a row
        // and a lowest keycode of 8, a match in the row at index 14 gives 8 + 14 / 7 = 10.
        for (std::size_t i = 0; i + perKeycode_ <= keysyms_.size(); i += perKeycode_) {
            for (std::size_t column = 0; column < std::min<std::size_t>(perKeycode_, 2); ++column) {
                if (keysyms_[i + column] == keysym) {
                    return static_cast<xcb_keycode_t>(minKeycode_ + i / perKeycode_);
                }
            }
        }
        return 0;
    }

    void Run() {
        ::pthread_setname_np(::pthread_self(), "x11-hotkeys");
        const int fd = xcb_get_file_descriptor(connection_);
        for (;;) {
            // Events already read off the socket do not make poll return, so the queue is emptied
            // before each wait.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The top bit only marks events sent by another client, so it is masked off before
                // the type is compared.
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                    Pressed(press->detail, press->state);
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection_)) {
                return;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents) {
                char bytes[64];
                while (::read(wake_[0], bytes, sizeof bytes) > 0) {
                }
                if (stopping_) {
                    return;
                }
            }
        }
    }

    void Pressed(xcb_keycode_t keycode, std::uint16_t state) {
        // Drops the lock keys and mouse buttons so that the state equals the stored mask. Control
        // with Caps Lock and Num Lock arrives as 22 and becomes 4.
        const std::uint16_t mask =
            state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
        int id = -1;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [candidate, grab] : grabs_) {
                if (grab.keycode == keycode && grab.mask == mask) {
                    id = candidate;
                    break;
                }
            }
        }
        // Called on the event thread after the mutex is released, so the handler may itself call
        // Register or Unregister. Since -1 stands for no match, ids have to be zero or more.
        if (id >= 0) {
            handler_(id);
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    TSysHotKey::THandler handler_;
    // Guards grabs_, which the callers' threads change and the event thread searches.
    std::mutex mutex_;
    std::map<int, TGrab> grabs_;
    int minKeycode_ = 0;
    std::size_t perKeycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace

std::unique_ptr<TSysHotKey::IBackend> OpenX11Hotkeys(TSysHotKey::THandler handler) {
    if (IsWayland()) {
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even on failure, so the error has to be asked for and the
    // object still released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the default screen that xcb_connect reported; rem reaches 0 if the list ends first.
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here the backend owns the connection and closes it in its destructor.
    return std::make_unique<TX11Hotkeys>(connection, screens.data->root, std::move(handler));
}

} // namespace ondavera
