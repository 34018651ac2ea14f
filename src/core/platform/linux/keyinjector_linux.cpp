#include "core/platform/keyinjector.h"

#include "core/base/failure.h"
#include "core/platform/linux/keyinjector_uinput.h"
#include "core/platform/linux/keyinjector_x11.h"

#include <QStringList>
#include <cstdlib>

std::unique_ptr<KeyInjector> create_platform_injector() {
    // Under Wayland an X display may still answer (Xwayland), but its XTEST events reach
    // only X programs, not a Wayland browser: the virtual keyboard comes first there.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool wayland_first = wayland && *wayland;
    QStringList missing;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool x11 = (attempt == 0) != wayland_first;
        try {
            if (x11)
                return std::make_unique<X11Injector>();
            return std::make_unique<UinputInjector>();
        } catch (const Failure& failure) {
            missing << QString::fromStdString(failure.what());
        }
    }
    throw Failure(QStringLiteral("cannot inject keys: %1").arg(missing.join(QStringLiteral("; "))));
}
