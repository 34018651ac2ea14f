/*
 * Flushes standard output before writing, so trace lines already printed come out ahead of the
 * failure.
 */
#include "core/base/failurereport.h"

#include "core/desktop/notifier.h"

#include <cstdio>

void report_failure(const QString& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "vocadeck: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    notify_failure(text);
}
