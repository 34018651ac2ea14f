#pragma once

// Ending the program at the presenter's request: a window's close button, Ctrl+C (SIGINT)
// or SIGTERM. Outside a START action the program ends at once with status 0; during one
// the action ends at its next pass (no key goes out after the request, the microphone and
// the connection are closed) and the program ends as soon as the action has returned.
namespace quit {

void request();
// Whether the running START action has been asked to end.
bool requested();
// Whether a START action (start sequence and listening run) is running.
bool running();

// Marks one START action while it lasts.
class RunScope {
public:
    RunScope();
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
};

// SIGINT and SIGTERM (Ctrl+C on a Windows console) become a request(), served by the
// event loop. Needs the application object.
void on_signals();

} // namespace quit
