#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// One built-in word as its keyword file describes it (format in WakeWords/README.md).
struct KeywordFile {
    // Which detector serves the word: PocketSphinx's decoders, the learned network, or
    // the network proposing and the decoders confirming.
    enum class Detector { Sphinx, Learned, LearnedSphinx };
    struct Pronunciation {
        QString word;       // lower case, one word of the phrase
        QStringList phones; // CMU phone symbols, upper case
    };
    QString path;
    QStringList phrase;                        // the words to spot, in order
    std::vector<Pronunciation> pronunciations; // added beside the dictionary's own
    QStringList competitors;                   // sound-alike words that must not fire it
    Detector detector = Detector::Sphinx;
    QString weights;           // the network's weights file (learned kinds)
    double threshold = 0.0;    // acceptance margin, nats per frame
    double score = 0.0;        // the network's least smoothed score
    double confirm = 0.0;      // the margin when confirming the network
    double min_seconds = 0.15; // shortest and longest plausible utterance
    double max_seconds = 1.6;
};

bool uses_sphinx(KeywordFile::Detector d);
bool uses_network(KeywordFile::Detector d);

// Reads and checks one keyword file; a missing, unreadable or malformed file is a
// Failure naming the file and the fault.
KeywordFile read_keyword_file(const QString& path);
