#include "xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void give_up(const char* why) {
    std::fprintf(stderr, "XvfbServer: %s\n", why);
    std::exit(1);
}

} // namespace

XvfbServer::XvfbServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        give_up("pipe2 failed");
    m_pid = fork();
    if (m_pid < 0)
        give_up("fork failed");
    if (m_pid == 0) {
        // Xvfb writes its display number to fd 3 once it accepts connections.
        if (fds[1] == 3)
            fcntl(3, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
        else
            dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    QByteArray number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 20000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            give_up("Xvfb did not come up within 20 s");
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            give_up("Xvfb ended before giving its display (is the xvfb package installed?)");
        if (c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    m_display = number.prepend(':');
    const char* previous = std::getenv("DISPLAY");
    m_had_display = previous != nullptr;
    if (previous)
        m_previous_display = previous;
    setenv("DISPLAY", m_display.constData(), 1);
}

void XvfbServer::kill_now() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

XvfbServer::~XvfbServer() {
    if (m_had_display)
        setenv("DISPLAY", m_previous_display.constData(), 1);
    else
        unsetenv("DISPLAY");
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}
