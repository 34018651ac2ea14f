#pragma once

#include "core/base/services.h"

#include <QString>
#include <functional>
#include <memory>

class KeywordListener;
class Microphone;

// Builds the START's listening run on its microphone; whoever builds it keeps it.
using BuildListener = std::function<KeywordListener&(const std::shared_ptr<Microphone>&)>;

// What START PRESENTATION does in either window. The address is the link box's text, or
// when the box is empty the slide chosen in the history menu (a failed lookup fails).
// Then, in order: the microphone the settings name is checked, the run is marked (a close
// request ends it), no window takes the keyboard focus, the listener is built (what it
// checks fails before the browser opens), the start sequence opens the address, waits and
// sends the chord, and the listener runs unless a quit request came meanwhile.
void run_presentation(const Services& services, const QString& link_text,
                      const QString& history_choice, const BuildListener& build);
