#include "platform.h"

#include "failure.h"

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
