#pragma once

#include "core/base/services.h"
#include "recordinginjector.h"
#include "windows/vocadeck.h"

#include <memory>

// The services a test starts from: the build tree's resources, no wait and a
// RecordingInjector; the opener and the listening runs are the real ones until the test
// replaces them (a test that opens puts a fake xdg-open first on PATH).
inline Services test_services() {
    Services services = platform_services();
    services.resource_base = QStringLiteral(VOCADECK_RESOURCE_DIR);
    services.wait = [](int) {};
    services.injector = std::make_shared<RecordingInjector>();
    return services;
}
