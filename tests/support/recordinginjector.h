#pragma once

#include "core/base/services.h"
#include "core/platform/keyinjector.h"

#include <vector>

// Records every key event instead of injecting it. Each test's services hold one of their
// own; copies of the services share it, so a test reads what its windows sent.
class RecordingInjector : public KeyInjector {
public:
    struct Event {
        bool press;
        Key key;
        bool operator==(const Event&) const = default;
    };
    void press(Key key) override { events.push_back({true, key}); }
    void release(Key key) override { events.push_back({false, key}); }

    std::vector<Event> events;
};

// The keys sent through these services, which hold a RecordingInjector (or one derived).
inline std::vector<RecordingInjector::Event>& keys_sent(const Services& services) {
    return dynamic_cast<RecordingInjector&>(*services.injector).events;
}
