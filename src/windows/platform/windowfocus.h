#pragma once

class QWindow;

// Tells the window system whether a top-level window may take the keyboard focus, for
// window managers that do not hear Qt's own flag (on X11: the WM_HINTS input field).
// One implementation per platform, in the windows library.
void platform_accept_focus(QWindow* window, bool accept);
