/*
 * Resolves against the resource base these services carry, through resource_path.
 */
#include "core/base/services.h"

#include "core/base/resources.h"

QString Services::resource(const QString& relative_path) const {
    return resource_path(resource_base, relative_path);
}
