#include "core/base/services.h"

#include "core/base/resources.h"
#include "core/custom/customize.h"
#include "core/keys/browser.h"
#include "core/keys/keysim.h"
#include "core/listening/wake.h"

QString Services::resource(const QString& relative_path) const {
    return resource_path(resource_base, relative_path);
}

Services platform_services() {
    Services services;
    services.open = open_in_browser;
    services.wait = keysim::wait_redrawing;
    services.make_builtin_listener = wake::make_voice3;
    services.listener_factory = make_custom_keywords;
    return services;
}
