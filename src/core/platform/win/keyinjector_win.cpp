#include "core/platform/keyinjector.h"

#include "core/base/failure.h"

#include <windows.h>

namespace {

WORD virtual_key(Key key) {
    switch (key) {
    case Key::PageDown:
        return VK_NEXT;
    case Key::PageUp:
        return VK_PRIOR;
    case Key::Enter:
        return VK_RETURN;
    case Key::Shift:
        return VK_SHIFT;
    case Key::Command:
        return VK_CONTROL;
    case Key::Alt:
        return VK_MENU;
    case Key::Space:
        return VK_SPACE;
    case Key::Right:
        return VK_RIGHT;
    case Key::Left:
        return VK_LEFT;
    case Key::Up:
        return VK_UP;
    case Key::Down:
        return VK_DOWN;
    case Key::Home:
        return VK_HOME;
    case Key::End:
        return VK_END;
    case Key::F5:
        return VK_F5;
    case Key::F11:
        return VK_F11;
    case Key::F:
        return 'F';
    case Key::N:
        return 'N';
    case Key::P:
        return 'P';
    }
    return VK_RETURN;
}

// SendInput into the foreground window's input queue; the command role is Ctrl.
class SendInputInjector : public KeyInjector {
public:
    void press(Key key) override { send(key, true); }
    void release(Key key) override { send(key, false); }

private:
    static void send(Key key, bool down) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtual_key(key);
        // Browsers read scan codes too; Page Up/Down, the arrows, Home and End sit on the
        // extended keys, not the keypad.
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(input.ki.wVk, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        if (key == Key::PageDown || key == Key::PageUp || key == Key::Right || key == Key::Left ||
            key == Key::Up || key == Key::Down || key == Key::Home || key == Key::End)
            input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
        if (SendInput(1, &input, sizeof(INPUT)) != 1)
            // Windows refuses when the foreground window belongs to a program that runs
            // with higher rights (for example as administrator).
            throw Failure(QStringLiteral("SendInput failed (error %1)")
                              .arg(static_cast<unsigned long>(GetLastError())));
    }
};

} // namespace

std::unique_ptr<KeyInjector> create_platform_injector() {
    return std::make_unique<SendInputInjector>();
}
