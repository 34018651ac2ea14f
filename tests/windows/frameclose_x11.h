#pragma once

// Sends the window manager's close request (WM_DELETE_WINDOW) to an X window. Kept
// apart from the tests: Xlib's macros (None, Bool, Status) clash with Qt's headers.
void frame_close(unsigned long window_id);
