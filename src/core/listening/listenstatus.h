#pragma once

#include <QString>
#include <functional>

// What the listeners tell the desktop (the tray icon): whether a run is listening and
// which command it just heard. Widget-free; whoever shows it registers one observer.
namespace listen_status {

enum class Event { Idle, Listening, Heard, Learning };
enum class Role { Next, Previous, Stop };

// event Heard carries the role and the word as the presenter set it.
using Observer = std::function<void(Event event, Role role, const QString& word)>;
// Replaces the observer (an empty one: nobody listens).
void set_observer(Observer observer);

void heard(Role role, const QString& word);
// Learning the custom words: event Learning with the percent done as its word ("40");
// learned() goes back to idle.
void learning(int percent);
void learned();

// Listening while alive, idle after, however the run ends.
class ListeningScope {
public:
    ListeningScope();
    ~ListeningScope();
    ListeningScope(const ListeningScope&) = delete;
    ListeningScope& operator=(const ListeningScope&) = delete;
};

} // namespace listen_status
