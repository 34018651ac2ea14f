/*
 * Injects keys through a virtual keyboard that the Linux kernel presents as a real device. The
 * constructor opens the uinput device, declares the event type and key codes, names the keyboard
 * and creates it, in that order. Presses and releases then go through a UinputEvents that shares
 * the descriptor, while the injector alone owns and closes it. Any failing step becomes a Failure
 * that carries the system's reason or a hint at what is missing.
 */
#include "core/platform/linux/keyinjector_uinput.h"

#include "core/base/failure.h"

#include <linux/input.h>
#include <linux/uinput.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Every key that may be pressed has to be listed here, since the kernel drops events for codes the
// device did not declare. A new Key needs an entry here as well as a case in code().
constexpr Key all_keys[] = {Key::PageDown, Key::PageUp, Key::Enter, Key::Shift, Key::Command,
                            Key::Alt,      Key::Space,  Key::Right, Key::Left,  Key::Up,
                            Key::Down,     Key::Home,   Key::End,   Key::F5,    Key::F11,
                            Key::F,        Key::N,      Key::P};

QString error_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

int UinputEvents::code(Key key) {
    switch (key) {
    case Key::PageDown:
        return KEY_PAGEDOWN;
    case Key::PageUp:
        return KEY_PAGEUP;
    case Key::Enter:
        return KEY_ENTER;
    case Key::Shift:
        return KEY_LEFTSHIFT;
    case Key::Command:
        return KEY_LEFTCTRL;
    case Key::Alt:
        return KEY_LEFTALT;
    case Key::Space:
        return KEY_SPACE;
    case Key::Right:
        return KEY_RIGHT;
    case Key::Left:
        return KEY_LEFT;
    case Key::Up:
        return KEY_UP;
    case Key::Down:
        return KEY_DOWN;
    case Key::Home:
        return KEY_HOME;
    case Key::End:
        return KEY_END;
    case Key::F5:
        return KEY_F5;
    case Key::F11:
        return KEY_F11;
    case Key::F:
        return KEY_F;
    case Key::N:
        return KEY_N;
    case Key::P:
        return KEY_P;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a key left out.
    return KEY_RESERVED;
}

void UinputEvents::write_key(Key key, int value) {
    // The time stamps stay zero: the kernel stamps events written to uinput itself.
    input_event events[2]{};
    // The value is 1 for a press and 0 for a release; the SYN_REPORT after it closes the packet,
    // and readers act on the key once it arrives.
    events[0].type = EV_KEY;
    events[0].code = static_cast<__u16>(code(key));
    events[0].value = value;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    events[1].value = 0;
    const char* bytes = reinterpret_cast<const char*>(events);
    std::size_t left = sizeof(events);
    // A write may take only part of the records, so the loop goes on from the first unwritten byte
    // and retries when a signal interrupts it.
    while (left > 0) {
        const ssize_t written = ::write(m_fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so EIO stands in for the reason.
        if (written <= 0)
            throw Failure(QStringLiteral("writing a key event to the virtual keyboard failed: %1")
                              .arg(error_text(written < 0 ? errno : EIO)));
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
}

UinputInjector::UinputInjector(const QString& device) {
    const QByteArray path = device.toLocal8Bit();
    m_fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            throw Failure(
                QStringLiteral("%1 does not exist (is the uinput module loaded?)").arg(device));
        if (error == EACCES || error == EPERM)
            throw Failure(QStringLiteral("no write permission on %1 (a udev rule or the input "
                                         "group gives it)")
                              .arg(device));
        throw Failure(QStringLiteral("cannot open %1: %2").arg(device, error_text(error)));
    }
    auto fail = [&](const char* call) {
        // Saved first because close may overwrite errno. The descriptor is closed here since a
        // destructor does not run for an object whose constructor throws.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw Failure(QStringLiteral("%1 on %2 failed: %3")
                          .arg(QLatin1String(call), device, error_text(error)));
    };
    // The event type and the keys must be declared before UI_DEV_CREATE; the kernel refuses these
    // calls once the device exists.
    if (ioctl(m_fd, UI_SET_EVBIT, EV_KEY) < 0)
        fail("UI_SET_EVBIT");
    for (Key key : all_keys)
        if (ioctl(m_fd, UI_SET_KEYBIT, UinputEvents::code(key)) < 0)
            fail("UI_SET_KEYBIT");
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    // The structure starts zeroed and the last byte is never copied into, so the name stays
    // terminated.
    std::strncpy(setup.name, "Vocadeck virtual keyboard", UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(m_fd, UI_DEV_SETUP, &setup) < 0)
        fail("UI_DEV_SETUP");
    if (ioctl(m_fd, UI_DEV_CREATE) < 0)
        fail("UI_DEV_CREATE");
    // Made at start-up on purpose: the compositor needs a moment to take up a new device,
    // and events sent before that are lost.
    m_events = UinputEvents(m_fd);
}

UinputInjector::~UinputInjector() {
    // Destroying the device before closing takes the keyboard away from the desktop at once.
    if (m_fd >= 0) {
        ioctl(m_fd, UI_DEV_DESTROY);
        ::close(m_fd);
    }
}
