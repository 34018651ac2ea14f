#pragma once

// When the window system's connection breaks (the X server or the Wayland compositor
// gone), Qt's platform plugin ends the program itself with status 1. This makes that end
// say so in one line of the program's own, "vocadeck: the connection to the display was
// lost", instead of Qt's, and releases the microphone first. Installed once, at start-up.
void report_display_loss();
