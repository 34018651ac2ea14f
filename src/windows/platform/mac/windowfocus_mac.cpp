#include "windows/platform/windowfocus.h"

// Qt's own flag is heard here.
void platform_accept_focus(QWindow*, bool) {}
