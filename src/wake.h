#pragma once

#include "services.h"

#include <QString>
#include <QStringList>

namespace wake {

// Sets the platform tag that selects the keyword files ("mac" or "windows").
void getos(const QString& tag);
QString operating_system();

// The three keyword files of a tag among the services' resources, in the engine's index
// order: next, previous, thank you.
QStringList keyword_files(const Services& services, const QString& tag);

// One built-in listening run: "next" -> Page Down, "previous" -> Page Up, "thank you" ends it.
void voice3(const Services& services);

} // namespace wake
