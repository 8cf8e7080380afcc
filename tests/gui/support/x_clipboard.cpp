// Xlib's macros (None, Status, Bool) stay in this file.
#include "gui/support/x_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

namespace ondavera::test {

std::string XClipboardText(const std::string& display, std::chrono::milliseconds wait) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) {
        return {};
    }
    // Never mapped, so nothing shows on the screen; the window serves as the requestor whose
    // property receives the text.
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    const Atom property = XInternAtom(x, "ONDAVERA_TEST_PASTE", False);
    XConvertSelection(x, clipboard, utf8, property, window, CurrentTime);
    XFlush(x);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        // Polled without blocking, since waiting in XNextEvent would know no deadline when the
        // owner stays silent.
        if (!XCheckTypedWindowEvent(x, window, SelectionNotify, &event)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        answered = true;
        // None means the request was refused: the selection has no owner, or the owner can't
        // supply UTF-8. The text stays empty and the rest of the wait is spared.
        if (event.xselection.property == None) {
            break;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so up to 4 MiB are read. True deletes the property once
        // it is read to its end. With format 8, `count` is a number of bytes.
        if (XGetWindowProperty(x, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 8) {
            text.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data) {
            XFree(data);
        }
    }
    XDestroyWindow(x, window);
    XCloseDisplay(x);
    return text;
}

} // namespace ondavera::test
