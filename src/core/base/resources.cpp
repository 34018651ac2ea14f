#include "core/base/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The resources beside the executable (build tree), or under share/vocadeck beside
// its bin directory (installed); empty when neither is there.
QString packaged_resource_base() {
    const QString exe_dir = QCoreApplication::applicationDirPath();
    if (exe_dir.isEmpty())
        return {};
    for (const QString& candidate :
         {exe_dir, QDir(exe_dir).filePath(QStringLiteral("../share/vocadeck"))}) {
        if (QFileInfo(QDir(candidate).filePath(QStringLiteral("pictures"))).isDir())
            return QDir(candidate).absolutePath();
    }
    return {};
}

} // namespace

QString resource_path(const QString& given_base, const QString& relative_path) {
    QString base = given_base;
    if (base.isEmpty())
        base = packaged_resource_base();
    if (base.isEmpty())
        base = QDir::currentPath();
    if (relative_path.isEmpty())
        return QDir::toNativeSeparators(base);
    return QDir::toNativeSeparators(QDir(base).filePath(relative_path));
}
