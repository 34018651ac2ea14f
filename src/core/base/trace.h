#pragma once

#include <QString>

// Trace lines go to standard output, one line per call, flushed at once so that
// a presenter's terminal (or a test reading the pipe) sees them as they happen.
void trace(const QString& line);

// A warning: one line on the error stream, in the form failures take ("vocadeck: ...").
void warn(const QString& line);
