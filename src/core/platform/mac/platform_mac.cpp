#include "core/platform/platform.h"

#include "core/base/failure.h"

void platform_open(const QString& address) {
    // open(1) reads a leading '-' as its own options, some of which launch an application
    // or redirect files: such a text is not an address, so it is not handed over.
    if (address.startsWith(QLatin1Char('-')))
        throw Failure(QStringLiteral("open would read an address starting with '-' as an option"));
    start_detached(QStringLiteral("open"), {address});
}
