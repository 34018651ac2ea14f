#pragma once

#include <functional>

// Runs one window action. A failure is written to the error stream as one line and the
// windows stay as they were; nothing thrown ever reaches Qt's event loop. A ProgramExit
// ends the event loop with its status.
void run_action(const std::function<void()>& action);

// Wraps an action for connect(): guarded([this] { open_slide(); }).
template <typename F> auto guarded(F f) {
    return [f = std::move(f)](auto&&...) { run_action(f); };
}
