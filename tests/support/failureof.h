#pragma once

#include "core/base/failure.h"

#include <QString>
#include <functional>

// The message of the Failure the call throws, or a null string when it returns.
inline QString failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return QString::fromStdString(failure.what());
    }
    return {};
}
