#include "core/keys/keysim.h"

#include "core/base/eventpump.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/base/trace.h"
#include "core/desktop/notifier.h"

#include <QDeadlineTimer>
#include <QThread>

namespace keysim {
namespace {} // namespace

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
    present(services, services.page_keys ? services.page_keys->next : PageKeys().next);
    trace(QStringLiteral("next function is working properly"));
}

void previousPage(const Services& services) {
    present(services, services.page_keys ? services.page_keys->previous : PageKeys().previous);
}

void present(const Services& services) {
    present(services, Chord{Key::Command, Key::Shift, Key::Enter});
}

void present(const Services& services, const Chord& chord) {
    if (chord.empty())
        return;
    KeyInjector& keys = injector(services);
    // What is held down, in the order pressed; released from the back.
    Chord held;
    held.reserve(chord.size());
    try {
        for (Key key : chord) {
            keys.press(key);
            held.push_back(key);
        }
        while (!held.empty()) {
            const Key key = held.back();
            held.pop_back();
            keys.release(key);
        }
    } catch (...) {
        // A modifier left down would stick for the whole desktop: release the rest even
        // if a release fails too, and report the first failure.
        while (!held.empty()) {
            const Key key = held.back();
            held.pop_back();
            try {
                keys.release(key);
            } catch (...) {
            }
        }
        throw;
    }
}

void start_presentation(const Services& services, const QString& address) {
    const SlideChoice choice = slide_choice(address);
    if (services.page_keys)
        *services.page_keys = PageKeys{choice.next, choice.previous};
    services.open(address);
    {
        // A notification could take the front from the browser before the chord.
        NotificationHold hold;
        services.wait(START_DELAY_MS);
        // Asked to quit meanwhile: no key goes out, not even the chord.
        if (quit::requested())
            return;
        present(services, choice.start);
        if (choice.announced)
            trace(QStringLiteral("start: %1, %2").arg(choice.service, chord_text(choice.start)));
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
