#pragma once

#include <QHash>
#include <QString>
#include <vector>

// The byte-level BPE of GPT-2 and Whisper (vocab.json and merges.txt of a model hub's
// folder): text to token ids, to score a word the recogniser might write.
class Bpe {
public:
    Bpe(const QString& vocab_path, const QString& merges_path); // throws Failure
    // Throws Failure when a piece has no token (a vocabulary that does not fit).
    std::vector<int> encode(const QString& text) const;

private:
    std::vector<int> piece(const QString& symbols) const;

    QHash<QString, int> m_vocab;
    QHash<QString, int> m_ranks; // "a b" -> rank
    QString m_byte[256];
};
