#include "services.h"

#include "browser.h"
#include "customize.h"
#include "keysim.h"
#include "resources.h"
#include "wake.h"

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
