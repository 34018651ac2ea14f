#pragma once

#include "keywordlistener.h"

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

// A main window's make_listener that builds a FakeListener.
inline std::function<std::unique_ptr<KeywordListener>()>
fake_listening(std::function<void()> during = {}) {
    return [during] { return std::make_unique<FakeListener>(during); };
}
