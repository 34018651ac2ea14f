// Renders every window to OUTDIR/NAME.png, for looking at what the program shows.
// Run it under a real X server (make screenshots uses xvfb-run).
#include "core/history/history.h"
#include "windows/cover.h"
#include "windows/customizeinstruct.h"
#include "windows/instruction.h"
#include "windows/look.h"
#include "windows/newwindow.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <functional>

namespace {

// Shows the window, lets it settle, then writes its picture as a PNG in the output directory. A
// failed write is only reported on stderr: the loop in main goes on and the exit code stays 0.
void save(QWidget* window, const QDir& out, const QString& name) {
    window->show();
    // Twenty rounds of 10 ms give at least 200 ms. Events are handled in each round, since one
    // long sleep would leave the layout and paint events waiting.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    const QString path = out.filePath(name + QStringLiteral(".png"));
    // grab() renders the widget itself rather than copying the screen, so windows overlapping it
    // do not show.
    if (!window->grab().save(path))
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
    QDir().mkpath(out.path());
    const Services services = platform_services();
    look::load_fonts(services);
    slide_history().reset_to_placeholder();

    MainWindow main(services);
    // Each entry builds one window over the main window and returns it.
    const std::vector<std::pair<QString, std::function<QWidget*()>>> windows = {
        {QStringLiteral("main"), [&]() -> QWidget* { return &main; }},
        {QStringLiteral("cover"), [&]() -> QWidget* { return new cover(services, &main); }},
        {QStringLiteral("keyword"),
         [&]() -> QWidget* { return new KeywordWindow(services, main.value_inside, &main); }},
        {QStringLiteral("nameslide"),
         [&]() -> QWidget* {
             // The result is looked up among the main window's descendants, so the object name
             // must stay "nameslide".
             main.slidename();
             return main.findChild<QWidget*>(QStringLiteral("nameslide"));
         }},
        {QStringLiteral("moreinfo"), [&]() -> QWidget* { return open_moreinfo(services, &main); }},
        {QStringLiteral("morekeyword"),
         [&]() -> QWidget* {
             return open_morekeyword(services,
                                     new KeywordWindow(services, main.value_inside, &main));
         }},
    };
    // Builders run only when their turn comes, so each window is closed before the next is built.
    for (const auto& [name, build] : windows) {
        QWidget* w = build();
        save(w, out, name);
        // The main window stays open because the later builders still use it.
        if (w != &main)
            w->close();
    }
    return 0;
}
