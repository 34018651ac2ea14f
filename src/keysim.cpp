#include "keysim.h"

#include "browser.h"
#include "eventpump.h"
#include "failure.h"
#include "notifier.h"
#include "quit.h"
#include "trace.h"

#include <QDeadlineTimer>
#include <QThread>
#include <array>
#include <cstddef>
#include <utility>

namespace keysim {
namespace {

std::unique_ptr<KeyInjector> g_injector;
QString g_missing; // why init() could not make an injector
bool g_initialised = false;
std::function<void(const QString&)> g_opener;
std::function<void(int)> g_wait;

void tap(Key key) {
    KeyInjector& keys = injector();
    keys.press(key);
    keys.release(key);
}

} // namespace

void init() {
    if (g_initialised)
        return;
    g_initialised = true;
    if (g_injector)
        return;
    try {
        g_injector = create_platform_injector();
    } catch (const Failure& failure) {
        g_missing = QString::fromStdString(failure.what());
        throw;
    }
}

void set_injector(std::unique_ptr<KeyInjector> injector) {
    g_injector = std::move(injector);
    g_initialised = true;
}

KeyInjector& injector() {
    if (!g_initialised)
        init();
    else if (!g_injector)
        throw Failure(g_missing.isEmpty() ? QStringLiteral("no key injector") : g_missing);
    return *g_injector;
}

void nextPage() {
    tap(Key::PageDown);
    trace(QStringLiteral("next function is working properly"));
}

void previousPage() {
    tap(Key::PageUp);
}

void present() {
    KeyInjector& keys = injector();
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

void start_presentation(const QString& address) {
    if (g_opener)
        g_opener(address);
    else
        open_in_browser(address);
    {
        // A notification could take the front from the browser before the chord.
        NotificationHold hold;
        if (g_wait)
            g_wait(START_DELAY_MS);
        else
            wait_redrawing(START_DELAY_MS);
        // Asked to quit meanwhile: no key goes out, not even the chord.
        if (quit::requested())
            return;
        present();
    }
}

void set_opener(std::function<void(const QString&)> opener) {
    g_opener = std::move(opener);
}

void set_wait(std::function<void(int)> wait) {
    g_wait = std::move(wait);
}

void wait_redrawing(int milliseconds) {
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    while (!deadline.hasExpired() && !quit::requested()) {
        redraw_pending();
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(10, deadline.remainingTime())));
    }
}

} // namespace keysim
