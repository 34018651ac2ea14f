#pragma once

#include <QString>

// Starts the platform's opener (xdg-open, open, ...) with the address as its one
// argument, without a shell and without waiting for it. Throws Failure when the
// opener cannot be started.
void open_in_browser(const QString& address);
