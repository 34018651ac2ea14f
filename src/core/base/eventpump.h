#pragma once

// Keeps the windows painting while an action blocks the event loop, without
// letting them take input.
void redraw_pending();
