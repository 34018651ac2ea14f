#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The text of the history file: one line "slide_history = {'name': 'address', ...}" in
// UTF-8 without a byte-order mark and without a line end. No GUI, no file access.
namespace historyformat {

using Entry = QPair<QString, QString>; // name, address

// One text as a quoted string: enclosed in apostrophes, or in double quote marks when it
// holds an apostrophe and no double quote mark; backslash escapes for what is not
// printable (Unicode 12.1), lower-case hexadecimal. UTF-8 bytes.
QByteArray quoted(const QString& text);

// The whole file text for the entries, in their order.
QByteArray format(const QList<Entry>& entries);

// Reads a file text: exactly what format() writes, optionally followed by one line end
// ("\n" or "\r\n"). Anything else, invalid UTF-8 included, throws Failure saying what is
// wrong and at which byte.
QList<Entry> parse(const QByteArray& bytes);

// A text for a message: quoted(), so that it stays on one line whatever it holds.
QString shown(const QString& text);

} // namespace historyformat
