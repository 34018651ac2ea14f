#pragma once

#include "keyinjector.h"

#include <QString>
#include <functional>
#include <memory>

namespace keysim {

// How long the start sequence gives the browser to come to the front and load the deck.
constexpr int START_DELAY_MS = 3500;

// Creates the platform's key injector once (start-up). When none can be made it throws
// Failure saying what is missing, and every later key call fails with the same reason, so
// the windows can still come up and each action reports it.
void init();
// Replaces the injector (tests: a recording one).
void set_injector(std::unique_ptr<KeyInjector> injector);
// The injector in use; throws Failure with the reason when there is none.
KeyInjector& injector();

// Page Down, then the trace line "next function is working properly".
void nextPage();
// Page Up.
void previousPage();
// The start chord: command + Shift + Enter; every key pressed is released, also when a
// later step fails.
void present();

// The presentation start sequence: open the address in the default browser, wait
// 3.5 seconds (the windows redraw but take no input), then present(). A quit request
// (quit.h) during the wait ends it there, without the chord.
void start_presentation(const QString& address);

// Seams for tests: the browser opener and the wait. An empty function restores the
// real one (open_in_browser; a wait that keeps redrawing the windows).
void set_opener(std::function<void(const QString& address)> opener);
void set_wait(std::function<void(int milliseconds)> wait);

// The real wait: blocks for the given time while the windows keep painting; a quit
// request ends it early.
void wait_redrawing(int milliseconds);

} // namespace keysim
