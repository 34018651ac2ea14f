#pragma once

#include <QString>

// Full path of a resource file given its path relative to the resource base
// (for example "pictures/micro.png"). The path is not tested for existence.
QString resource_path(const QString& relative_path);
// Overrides the resource base (tests; an empty text restores the rule).
void set_resource_base(const QString& directory);
