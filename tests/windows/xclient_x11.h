#pragma once

#include <QString>

// A plain X client window of the test's own, as a browser's would be: it takes the
// keyboard focus and records the key presses it gets. Kept apart from the tests: X11's
// Window type would clash with the keyword window's class.
class TestClient {
public:
    // Opens its own connection, maps a 300 x 200 window at (x, y) and gives it the focus.
    TestClient(int x, int y);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ok() const { return m_display != nullptr && m_focused; }
    bool has_focus() const;
    // Page Down presses received so far.
    int page_downs();

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
    bool m_focused = false;
    int m_page_downs = 0;
};

// A click of the first mouse button at a point of the screen, through XTEST.
void xtest_click(int x, int y);

// The input field of a window's WM_HINTS, as a window manager reads it: whether the
// window may be given the keyboard focus (true when the window sets no such hint).
bool accepts_input(unsigned long window);

// Starts openbox on the display and waits until it manages the screen; the text says
// why not when it cannot.
QString start_window_manager();
void stop_window_manager();
