#pragma once

#include <QString>

// Trace lines go to standard output, one line per call, flushed at once so that
// a presenter's terminal (or a test reading the pipe) sees them as they happen.
void trace(const QString& line);
