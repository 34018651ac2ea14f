#pragma once

#include <QString>

// The one way a failure reaches the presenter: one line "vocadeck: TEXT" on the error
// stream, and the same text as a desktop notification (notifier.h).
void report_failure(const QString& text);
