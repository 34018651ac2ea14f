#pragma once

#include "core/base/services.h"
#include "core/platform/keyinjector.h"

#include <QString>

namespace keysim {

// How long the start sequence gives the browser to come to the front and load the deck.
constexpr int START_DELAY_MS = 3500;

// Makes the platform's key injector for the services unless they hold one (start-up).
// When none can be made it throws Failure saying what is missing, and every later key
// call with these services fails with the same reason, so the windows can still come up
// and each action reports it.
void init(Services& services);
// The services' injector; throws Failure with the reason when there is none.
KeyInjector& injector(const Services& services);

// Page Down, then the trace line "next function is working properly".
void nextPage(const Services& services);
// Page Up.
void previousPage(const Services& services);
// The start chord: command + Shift + Enter; every key pressed is released, also when a
// later step fails.
void present(const Services& services);

// The presentation start sequence: open the address with the services' opener (the
// default browser), wait 3.5 seconds (the real wait: the windows redraw but take no
// input), then present(). A quit request (quit.h) during the wait ends it there, without
// the chord.
void start_presentation(const Services& services, const QString& address);

// The real wait: blocks for the given time while the windows keep painting; a quit
// request ends it early.
void wait_redrawing(int milliseconds);

} // namespace keysim
