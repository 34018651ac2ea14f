#pragma once

#include "core/platform/keyinjector.h"

#include <utility>
#include <vector>

// Records every key event instead of injecting it.
class RecordingInjector : public KeyInjector {
public:
    struct Event {
        bool press;
        Key key;
        bool operator==(const Event&) const = default;
    };
    void press(Key key) override { events().push_back({true, key}); }
    void release(Key key) override { events().push_back({false, key}); }

    // Shared so that a test keeps reading after handing the injector to keysim.
    static std::vector<Event>& events() {
        static std::vector<Event> recorded;
        return recorded;
    }
};
