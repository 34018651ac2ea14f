// How long the cover takes to show, against a bare Qt window of the same size: each is
// started as a new process on an Xvfb of the bench's own, in turn, and timed from the
// start of the process until its window is mapped and until it is painted (a white
// corner of the window drawn over the black root).
//
//   startup_bench [--pairs N] [--program PATH]
//
// PATH is the program to time (the build tree's vocadeck by default). Prints the medians
// and the ratio cover / bare window; pin it with taskset to compare machines.

#include "xvfb.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int width = 360;
constexpr int height = 580;

// The window the cover's figures are held against: same size, white, nothing in it.
int bare_window(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vocadeck"));
    window.setFixedSize(width, height);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.show();
    return QApplication::exec();
}

struct Shown {
    double mapped_ms = 0;
    double painted_ms = 0;
};

// A window gone between two requests is no failure of the bench.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

// The cover and the bare window are white in their bottom right corner.
bool painted(Display* display, Window window) {
    XImage* image = XGetImage(display, window, width - 20, height - 20, 4, 4, AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool white = true;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            white = white && (XGetPixel(image, x, y) & 0xffffff) == 0xffffff;
    XDestroyImage(image);
    return white;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Shown time_one(Display* display, const std::vector<std::string>& command) {
    std::vector<char*> args;
    for (const std::string& a : command)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    XSync(display, True); // what came from the last run is over
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "startup_bench: cannot start %s\n", args[0]);
        std::exit(1);
    }
    Shown shown;
    Window window = 0;
    const int fd = ConnectionNumber(display);
    while (!window) {
        if (since(start) > 20000) {
            std::fprintf(stderr, "startup_bench: no window from %s within 20 s\n", args[0]);
            std::exit(1);
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display) &&
                !event.xmap.override_redirect && !window) {
                window = event.xmap.window;
                shown.mapped_ms = since(start);
            }
        }
        if (!window) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 5);
        }
    }
    while (!painted(display, window)) {
        if (since(start) > 20000) {
            std::fprintf(stderr, "startup_bench: %s never painted its window\n", args[0]);
            std::exit(1);
        }
        usleep(500);
    }
    shown.painted_ms = since(start);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return shown;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0)
        return bare_window(argc, argv);

    int pairs = 20;
    std::string program = VOCADECK_EXECUTABLE;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc)
            program = argv[++i];
        else {
            std::fprintf(stderr, "usage: startup_bench [--pairs N] [--program PATH]\n");
            return 2;
        }
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';

    // Both start alike: on the bench's own display, without a session bus (so that no
    // tray lookup waits on one), with empty settings, runtime and working folders.
    XvfbServer xvfb;
    QTemporaryDir dir;
    if (!dir.isValid() || chdir(QFile::encodeName(dir.path()).constData()) != 0)
        return 1;
    const QByteArray runtime = QFile::encodeName(dir.filePath(QStringLiteral("runtime")));
    mkdir(runtime.constData(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS",
           QFile::encodeName(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none"))),
           1);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: cannot open the display %s\n",
                     xvfb.display().constData());
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
    XClearWindow(display, root);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    // One of each first, not counted: the files are in the page cache afterwards.
    time_one(display, {program});
    time_one(display, {self, "--bare-window"});
    std::vector<double> cover_mapped, cover_painted, bare_mapped, bare_painted;
    for (int i = 0; i < pairs; ++i) {
        const Shown c = time_one(display, {program});
        const Shown b = time_one(display, {self, "--bare-window"});
        cover_mapped.push_back(c.mapped_ms);
        cover_painted.push_back(c.painted_ms);
        bare_mapped.push_back(b.mapped_ms);
        bare_painted.push_back(b.painted_ms);
    }
    XCloseDisplay(display);

    const double cover = median(cover_painted);
    const double bare = median(bare_painted);
    std::printf("%d pairs, medians from the start of the process\n", pairs);
    std::printf("                 mapped    painted\n");
    std::printf("cover         %7.1f ms %7.1f ms\n", median(cover_mapped), cover);
    std::printf("bare window   %7.1f ms %7.1f ms\n", median(bare_mapped), bare);
    std::printf("ratio (painted, cover / bare window): %.2f\n", cover / bare);
    return 0;
}
