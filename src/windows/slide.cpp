#include "windows/slide.h"

#include "core/base/services.h"
#include "core/base/settings.h"

// The address goes to the opener as one argument, never through a shell, so a
// setting holding quotes or semicolons cannot run anything.
void open_webbrowser(const Services& services) {
    services.open(presentation_list_url());
}
