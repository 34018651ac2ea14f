#include "core/platform/keyinjector.h"

#include "core/base/failure.h"

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

namespace {

CGKeyCode key_code(Key key) {
    switch (key) {
    case Key::PageDown:
        return kVK_PageDown;
    case Key::PageUp:
        return kVK_PageUp;
    case Key::Enter:
        return kVK_Return;
    case Key::Shift:
        return kVK_Shift;
    case Key::Command:
        return kVK_Command;
    case Key::Alt:
        return kVK_Option;
    case Key::Space:
        return kVK_Space;
    case Key::Right:
        return kVK_RightArrow;
    case Key::Left:
        return kVK_LeftArrow;
    case Key::Up:
        return kVK_UpArrow;
    case Key::Down:
        return kVK_DownArrow;
    case Key::Home:
        return kVK_Home;
    case Key::End:
        return kVK_End;
    case Key::F5:
        return kVK_F5;
    case Key::F11:
        return kVK_F11;
    case Key::F:
        return kVK_ANSI_F;
    case Key::N:
        return kVK_ANSI_N;
    case Key::P:
        return kVK_ANSI_P;
    }
    return kVK_Return;
}

// Quartz event services; the command role is the Command key.
class QuartzInjector : public KeyInjector {
public:
    QuartzInjector() {
        // Asks macOS once to list the program under Privacy & Security > Accessibility;
        // until the user allows it there, posted events are silently dropped.
        const void* keys[] = {kAXTrustedCheckOptionPrompt};
        const void* values[] = {kCFBooleanTrue};
        CFDictionaryRef options = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                     &kCFCopyStringDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks);
        AXIsProcessTrustedWithOptions(options);
        CFRelease(options);
        m_source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
        if (!m_source)
            throw Failure(QStringLiteral("CGEventSourceCreate failed"));
    }
    ~QuartzInjector() override { CFRelease(m_source); }
    QuartzInjector(const QuartzInjector&) = delete;
    QuartzInjector& operator=(const QuartzInjector&) = delete;

    void press(Key key) override { send(key, true); }
    void release(Key key) override { send(key, false); }

private:
    void send(Key key, bool down) {
        // Checked on every event so that a permission given while the program runs counts.
        if (!AXIsProcessTrusted())
            throw Failure(QStringLiteral(
                "key events need the accessibility permission: allow Vocadeck under System "
                "Settings > Privacy & Security > Accessibility"));
        if (key == Key::Command)
            m_flags =
                down ? (m_flags | kCGEventFlagMaskCommand) : (m_flags & ~kCGEventFlagMaskCommand);
        if (key == Key::Shift)
            m_flags = down ? (m_flags | kCGEventFlagMaskShift) : (m_flags & ~kCGEventFlagMaskShift);
        if (key == Key::Alt)
            m_flags = down ? (m_flags | kCGEventFlagMaskAlternate)
                           : (m_flags & ~kCGEventFlagMaskAlternate);
        CGEventRef event = CGEventCreateKeyboardEvent(m_source, key_code(key), down);
        if (!event)
            throw Failure(QStringLiteral("CGEventCreateKeyboardEvent failed"));
        // Applications read the modifiers from the flags of each event, not from the
        // modifier key events before it.
        CGEventSetFlags(event, static_cast<CGEventFlags>(m_flags));
        CGEventPost(kCGHIDEventTap, event);
        CFRelease(event);
    }

    CGEventSourceRef m_source = nullptr;
    CGEventFlags m_flags = 0;
};

} // namespace

std::unique_ptr<KeyInjector> create_platform_injector() {
    return std::make_unique<QuartzInjector>();
}
