#pragma once

#include "core/platform/keyinjector.h"

#include <QString>
#include <optional>
#include <vector>

// Keys pressed together: the modifiers in the order pressed, then the key; released in
// the reverse order. Empty: no key at all.
using Chord = std::vector<Key>;

// A web slide service: how its presentation starts and how its slides move.
struct SlideService {
    QString name;   // as the start trace names it
    Chord start;    // starts the presentation from the first slide; empty: none
    Chord next;     // the next slide
    Chord previous; // the previous slide
};

// The services in the order their link rules are tried (slideservice.cpp says what each
// rule is and where its keys come from).
const std::vector<SlideService>& slide_services();

// The service a link (as typed, with or without a scheme) belongs to; a link no rule
// recognises gets unknown_service(): Google Slides' keys, the keys the program always sent.
const SlideService& slide_service(const QString& address);
const SlideService& unknown_service();

// "Ctrl+Shift+Enter", "F", "none": a chord as the settings write it (Command on macOS).
QString chord_text(const Chord& chord);

// The keys one START uses: the service's, with the settings' overrides
// (slides/start, slides/next, slides/previous).
struct SlideChoice {
    QString service; // the service's name
    Chord start;
    Chord next;
    Chord previous;
    bool overridden = false; // a setting replaced one of the service's chords
    // The start trace names the service and chord: for every service but Google Slides
    // and unknown links, and for those too when a setting overrode a chord.
    bool announced = false;
};

// What the link's service and the settings give. Throws Failure naming the setting and
// listing the key names accepted when a setting is not a chord of them.
SlideChoice slide_choice(const QString& address);

// The page keys a START chose; the services hold them (Services::page_keys) so that the
// listeners built before the START send the keys it chose. Until then, today's.
struct PageKeys {
    Chord next{Key::PageDown};
    Chord previous{Key::PageUp};
};

// A key's name as the settings write it ("Page Down"), and the list of every name a
// setting accepts, for messages.
QString key_name(Key key);
QString accepted_key_names();
// A chord as the settings write it: key names joined by + ("Ctrl+Alt+P", "F5",
// "Shift+Space"), modifiers first; names ignore case, blanks, - and _. Nothing when the
// text is not such a chord.
std::optional<Chord> parse_chord(const QString& text);
