#include "windows/displaylost.h"

#include "core/audio/audiocapture.h"
#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace {

QtMessageHandler g_previous = nullptr;

// What Qt's xcb and Wayland plugins write just before they call exit(1).
bool display_lost(const QString& message) {
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke"));
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (display_lost(message)) {
        AudioLibrary::release_all();
        // The error stream only: with the display, the desktop's notifications are
        // most likely gone too, and the program must not hang on them while it ends.
        std::fflush(stdout);
        std::fputs("vocadeck: the connection to the display was lost\n", stderr);
        std::fflush(stderr);
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

void report_display_loss() {
    g_previous = qInstallMessageHandler(handle);
}
