#pragma once

#include <QString>

// Full path of a resource file given its path relative to the resource base (for example
// "pictures/micro.png"). An empty base means the packaged resources: beside the executable
// (build tree), or under share/vocadeck beside its bin directory (installed); failing
// both, the working directory. The path is not tested for existence.
QString resource_path(const QString& base, const QString& relative_path);
