#include "core/keys/keysim.h"

#include "core/base/eventpump.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/base/trace.h"
#include "core/desktop/notifier.h"

#include <QDeadlineTimer>
#include <QThread>
#include <array>
#include <cstddef>

namespace keysim {
namespace {

void tap(const Services& services, Key key) {
    KeyInjector& keys = injector(services);
    keys.press(key);
    keys.release(key);
}

} // namespace

void init(Services& services) {
    if (services.injector || !services.injector_missing.isEmpty())
        return;
    try {
        services.injector = create_platform_injector();
    } catch (const Failure& failure) {
        services.injector_missing = QString::fromStdString(failure.what());
        throw;
    }
}

KeyInjector& injector(const Services& services) {
    if (!services.injector)
        throw Failure(services.injector_missing.isEmpty() ? QStringLiteral("no key injector")
                                                          : services.injector_missing);
    return *services.injector;
}

void nextPage(const Services& services) {
    tap(services, Key::PageDown);
    trace(QStringLiteral("next function is working properly"));
}

void previousPage(const Services& services) {
    tap(services, Key::PageUp);
}

void present(const Services& services) {
    KeyInjector& keys = injector(services);
    // What is held down, in the order pressed; released from the back.
    std::array<Key, 3> held{};
    std::size_t count = 0;
    try {
        for (Key key : {Key::Command, Key::Shift, Key::Enter}) {
            keys.press(key);
            held[count++] = key;
        }
        while (count > 0)
            keys.release(held[--count]);
    } catch (...) {
        // A modifier left down would stick for the whole desktop: release the rest even
        // if a release fails too, and report the first failure.
        while (count > 0) {
            try {
                keys.release(held[--count]);
            } catch (...) {
            }
        }
        throw;
    }
}

void start_presentation(const Services& services, const QString& address) {
    services.open(address);
    {
        // A notification could take the front from the browser before the chord.
        NotificationHold hold;
        services.wait(START_DELAY_MS);
        // Asked to quit meanwhile: no key goes out, not even the chord.
        if (quit::requested())
            return;
        present(services);
    }
}

void wait_redrawing(int milliseconds) {
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    while (!deadline.hasExpired() && !quit::requested()) {
        redraw_pending();
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(10, deadline.remainingTime())));
    }
}

} // namespace keysim
