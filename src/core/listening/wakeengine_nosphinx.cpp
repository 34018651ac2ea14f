/*
 * Stands in for the PocketSphinx detector by reporting it unavailable and refusing to open it.
 */
#include "core/listening/wakeengine_sphinx.h"

#include "core/base/failure.h"

// The build without PocketSphinx: the learned detector serves alone.
bool SphinxDetector::available() {
    return false;
}

std::unique_ptr<SphinxDetector> SphinxDetector::open(const std::vector<KeywordFile>& words) {
    // An empty list has no front(), so the message then carries an empty path.
    throw Failure(QStringLiteral("keyword file %1: the detector \"sphinx\" needs PocketSphinx, "
                                 "which this build of Vocadeck leaves out (configure with "
                                 "-DVOCADECK_SPHINX=ON)")
                      .arg(words.empty() ? QString() : words.front().path));
}
