#include "core/platform/platform.h"

#include "core/base/failure.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <shellapi.h>

void platform_open(const QString& address) {
    // The shell's own handler, as a double click would: no command line is built, so
    // nothing in the text is parsed as arguments.
    const std::wstring file = address.toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info))
        return;
    const DWORD error = GetLastError();
    // A text that names nothing (such as "no saved slides") or has no handler is the same
    // as a browser that cannot load the page: the program does not learn about it.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_NO_ASSOCIATION)
        return;
    throw Failure(QStringLiteral("ShellExecuteExW failed to open the address (error %1)")
                      .arg(static_cast<unsigned long>(error)));
}

// The console's handler runs on a thread of its own: the handler is queued to the event
// loop's thread instead of being called there.
namespace {
void (*g_termination_handler)() = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { g_termination_handler(); }, Qt::QueuedConnection);
    return TRUE;
}
} // namespace

void on_termination_signal(void (*handler)()) {
    if (g_termination_handler)
        return;
    g_termination_handler = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
