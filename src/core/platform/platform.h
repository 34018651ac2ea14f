#pragma once

#include <QString>
#include <QStringList>

// Hands the address, unchanged, to the desktop's own opener without a shell and without
// waiting for it (one implementation per platform). Throws Failure naming the opener when
// it cannot be started.
void platform_open(const QString& address);

// Starts a program detached, with exactly these arguments and no shell in between.
// Throws Failure naming the program when it cannot be started.
void start_detached(const QString& program, const QStringList& arguments);

// Calls handler on the event loop's thread when the program is asked to end from outside
// (SIGINT and SIGTERM; Ctrl+C or closing the console on Windows). Needs the application
// object; installed once.
void on_termination_signal(void (*handler)());
