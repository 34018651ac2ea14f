#include "frameclose_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// What a window manager sends when the frame's close button is pressed.
void frame_close(unsigned long window_id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_id;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window_id, False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
}

unsigned long transient_for(unsigned long window_id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    ::Window parent = 0;
    if (!XGetTransientForHint(d, window_id, &parent))
        parent = 0;
    XCloseDisplay(d);
    return parent;
}
