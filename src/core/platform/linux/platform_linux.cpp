#include "core/platform/platform.h"

// xdg-open refuses any argument that looks like an option, so a text starting with '-'
// is safe to hand over as it is.
void platform_open(const QString& address) {
    start_detached(QStringLiteral("xdg-open"), {address});
}
