#include "windows/presentation.h"

#include "core/audio/microphone.h"
#include "core/base/quit.h"
#include "core/history/history.h"
#include "core/keys/keysim.h"
#include "core/listening/keywordlistener.h"
#include "windows/focushold.h"

void run_presentation(const Services& services, const QString& link_text,
                      const QString& history_choice, const BuildListener& build) {
    // Only the empty text selects the history; a link of blanks is still a link.
    const QString address =
        link_text.isEmpty() ? slide_history().lookup(history_choice) : link_text;
    const auto microphone = std::make_shared<Microphone>();
    microphone->check();
    const quit::RunScope run;
    const FocusHold hold;
    KeywordListener& listener = build(microphone);
    // Asked to quit while the listener was built (learning the custom words): nothing opens.
    if (quit::requested())
        return;
    keysim::start_presentation(services, address);
    if (!quit::requested())
        listener.run();
}
