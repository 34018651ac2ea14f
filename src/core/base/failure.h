#pragma once

#include <QString>
#include <stdexcept>

// A failure of an action: thrown where it happens, reported once by the action wrapper.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Thrown to end the whole program from inside an action (the custom stop keyword):
// unwinding releases the microphone and the connection on the way out.
struct ProgramExit {
    int status = 0;
};
