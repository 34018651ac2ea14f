# The warnings and Qt defines that every Vocadeck target compiles with, kept here alone so
# that CMakeLists.txt (vocadeck_options) and scripts/check-windows-backend (through
# scripts/windows-build.cmake, with cmake -P) cannot drift apart. Only variables: no
# targets, so that script mode can read it.

# GCC and Clang. The last three catch casts that hide what they do, base classes deleted
# through a pointer without a virtual destructor, and overrides that hide an overload.
set(VOCADECK_GNU_WARNINGS
    -Wall -Wextra -Wpedantic
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
set(VOCADECK_MSVC_WARNINGS /W4 /permissive- /utf-8 /Zc:__cplusplus)

# With VOCADECK_WERROR, and always in the Windows check.
set(VOCADECK_GNU_WERROR -Werror)
set(VOCADECK_MSVC_WERROR /WX)

# No implicit conversions between QString and char strings, every connect with a context
# object and without narrowing, no bare signals/slots/emit, QStringBuilder for '+', and
# none of the API that Qt 6.4 and earlier deprecated. Qt 6.4 reads
# QT_DISABLE_DEPRECATED_BEFORE; later Qt still honours it as QT_DISABLE_DEPRECATED_UP_TO.
set(VOCADECK_QT_DEFINES
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)
