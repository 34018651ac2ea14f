#pragma once

#include <QString>

namespace wake {

// Sets the platform tag that selects the keyword files ("mac" or "windows").
void getos(const QString& tag);
QString operating_system();

// One built-in listening run: "next" -> Page Down, "previous" -> Page Up, "thank you" ends it.
void voice3();

} // namespace wake
