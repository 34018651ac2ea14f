#include "slide.h"

#include "browser.h"
#include "settings.h"

// The address goes to the opener as one argument, never through a shell, so a
// setting holding quotes or semicolons cannot run anything.
void open_webbrowser() {
    open_in_browser(presentation_list_url());
}
