#include "wake.h"

// Placeholder until the built-in listener lands.
namespace wake {
namespace {
QString tag = QStringLiteral("mac");
}
void getos(const QString& t) { tag = t; }
QString operating_system() { return tag; }
void voice3() {}
} // namespace wake
