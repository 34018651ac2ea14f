#pragma once

#include "core/local/frontend.h"

#include <QByteArray>
#include <QString>
#include <vector>

// What the custom words must not be: embeddings of talk, near misses and noise, made
// with one front end by training/make_bank.py (through vocadeck-bank) and shipped with
// the program. Each clip is a run of consecutive embeddings.
struct NegativeBank {
    QString front_end; // the checksum of the front end it was made with
    QString checksum;  // SHA-256 of the whole file, hex
    std::vector<std::vector<FrontEnd::Embedding>> clips;
};

// Reads and checks a bank; a missing, damaged or malformed file, or one made with another
// front end than `front_end`, is a Failure naming it (and saying how to remake it).
NegativeBank read_negative_bank(const QString& path, const QString& front_end);

// Writes a bank atomically, the embeddings quantised to one byte each.
void write_negative_bank(const QString& path, const QString& front_end,
                         const std::vector<std::vector<FrontEnd::Embedding>>& clips);
