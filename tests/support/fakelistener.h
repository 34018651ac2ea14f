#pragma once

#include "core/base/services.h"
#include "core/listening/keywordlistener.h"

#include <functional>
#include <memory>

// A listening run that only calls a function (or does nothing).
class FakeListener : public KeywordListener {
public:
    explicit FakeListener(std::function<void()> during = {}) : m_during(std::move(during)) {}
    void run() override {
        if (m_during)
            m_during();
    }

private:
    std::function<void()> m_during;
};

// A make_builtin_listener for the services that builds a FakeListener.
inline Services::BuiltinFactory fake_listening(std::function<void()> during = {}) {
    return [during](const Services&, const std::shared_ptr<Microphone>&) {
        return std::make_unique<FakeListener>(during);
    };
}
