#pragma once

// Sends the window manager's close request (WM_DELETE_WINDOW) to an X window. Kept
// apart from the tests: Xlib's macros (None, Bool, Status) clash with Qt's headers.
void frame_close(unsigned long window_id);

// The window an X window is transient for (WM_TRANSIENT_FOR): the one a window manager
// places it over. 0 when it names none.
unsigned long transient_for(unsigned long window_id);
