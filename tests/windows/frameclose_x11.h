#pragma once

// Sends the window manager's close request (WM_DELETE_WINDOW) to an X window. Kept
// apart from the tests: X11's Window type would clash with the keyword window's class.
void frame_close(unsigned long window_id);
