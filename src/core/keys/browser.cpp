#include "core/keys/browser.h"

#include "core/base/failure.h"
#include "core/platform/platform.h"

#include <QProcess>

void open_in_browser(const QString& address) {
    platform_open(address);
}

void start_detached(const QString& program, const QStringList& arguments) {
    // Each argument reaches the program as one argv entry, byte for byte: there is no shell
    // that could read quotes, ';' or '$(...)' in a pasted link.
    if (!QProcess::startDetached(program, arguments))
        throw Failure(QStringLiteral("cannot start %1 to open the browser").arg(program));
}
