#include "trace.h"

#include <cstdio>

void trace(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void warn(const QString& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "vocadeck: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
