#pragma once

#include "core/local/frontend.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <vector>

// The three learned words' detector: a one-hidden-layer network over the last CONTEXT
// embeddings, answering for each window one probability per class (other, then the
// three words), and each word's firing threshold.
struct WordHead {
    static constexpr int CONTEXT = 16;
    static constexpr int INPUT = CONTEXT * FrontEnd::DIM;
    static constexpr int CLASSES = 4;

    int hidden = 0;
    std::vector<float> mean, scale; // per embedding value (DIM), shared by the positions
    std::vector<float> w1, b1;      // hidden x INPUT (row-major), hidden
    std::vector<float> w2, b2;      // CLASSES x hidden (row-major), CLASSES
    std::array<float, 3> threshold{0.5f, 0.5f, 0.5f};

    // The class probabilities of a window of CONTEXT embeddings, oldest first.
    std::array<float, CLASSES> scores(const std::vector<FrontEnd::Embedding>& window) const;
    // The same over a flat window (INPUT values, oldest embedding first).
    std::array<float, CLASSES> scores_flat(const float* window) const;

    QByteArray save() const;
    // Throws Failure when the bytes are not a head of this form.
    static WordHead load(const QByteArray& bytes);
};
