#pragma once

#include "core/local/learner.h"
#include "core/local/wordhead.h"

#include <QString>
#include <optional>

// Learned words kept between runs: $XDG_CACHE_HOME/vocadeck/words/ (~/.cache/... when the
// variable is unset), one file per key. The key names the words, the learning recipe's
// version, the front end and the negative bank, so that a change of any learns anew.
namespace word_cache {

// $XDG_CACHE_HOME/vocadeck (~/.cache/vocadeck when the variable is unset or relative).
QString vocadeck_cache();
QString directory();
QString key(const learner::Words& words, const QString& front_end, const QString& bank_checksum);
QString file_for(const QString& key);

// The head stored under the key; nothing when there is none, or when the file is damaged
// (its checksum, its key or its form wrong): it is then learned again, never trusted.
std::optional<WordHead> read(const QString& key);
// Written atomically; throws Failure when it cannot be.
void write(const QString& key, const WordHead& head);

} // namespace word_cache
