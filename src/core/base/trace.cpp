#include "core/base/trace.h"

#include "core/base/failurereport.h"

#include <cstdio>

void trace(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A warning reaches the presenter the way a failure does: the error stream and the desktop.
void warn(const QString& line) {
    report_failure(line);
}
