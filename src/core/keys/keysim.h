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

// The deck's next key (Page Down unless the START chose another), then the trace line
// "next function is working properly".
void nextPage(const Services& services);
// The deck's previous key (Page Up unless the START chose another).
void previousPage(const Services& services);
// The start chord: command + Shift + Enter; every key pressed is released, also when a
// later step fails.
void present(const Services& services);
// Any chord, pressed in order and released in reverse, with the same care; none: nothing.
void present(const Services& services, const Chord& chord);

// The presentation start sequence: the keys of the address's slide service and the
// settings (slide_choice: a setting that cannot be read fails here, before anything
// opens), open the address with the services' opener (the default browser), wait 3.5
// seconds (the real wait: the windows redraw but take no input), then the service's
// chord. A quit request (quit.h) during the wait ends it there, without the chord.
void start_presentation(const Services& services, const QString& address);

// The real wait: blocks for the given time while the windows keep painting; a quit
// request ends it early.
void wait_redrawing(int milliseconds);

} // namespace keysim
