/*
 * Classifies a window of embeddings with a small network and converts that network to and from
 * bytes. A window is flattened, normalised and passed through one ReLU layer and a softmax, which
 * gives probabilities that sum to one. Saving writes a marker, the hidden size and length-prefixed
 * float arrays; loading reads them in the same order and checks each length, so the matrix views
 * used in scoring fit their buffers.
 */
#include "core/local/wordhead.h"

#include "core/base/failure.h"

#include <Eigen/Dense>

#include <cmath>
#include <cstring>

std::array<float, WordHead::CLASSES>
WordHead::scores(const std::vector<FrontEnd::Embedding>& window) const {
    // The window must hold at least CONTEXT embeddings; later entries are ignored.
    std::vector<float> flat(INPUT);
    for (int t = 0; t < CONTEXT; ++t)
        std::memcpy(flat.data() + t * FrontEnd::DIM, window[static_cast<std::size_t>(t)].data(),
                    FrontEnd::DIM * sizeof(float));
    return scores_flat(flat.data());
}

std::array<float, WordHead::CLASSES> WordHead::scores_flat(const float* window) const {
    Eigen::VectorXf x(INPUT);
    for (int i = 0; i < INPUT; ++i) {
        // The statistics repeat for each embedding: input DIM + 2 uses entry 2, just as input 2
        // does.
        const auto d = static_cast<std::size_t>(i % FrontEnd::DIM);
        x[i] = (window[i] - mean[d]) * scale[d];
    }
    const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
        W1(w1.data(), hidden, INPUT);
    const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
        W2(w2.data(), CLASSES, hidden);
    const Eigen::VectorXf h =
        (W1 * x + Eigen::Map<const Eigen::VectorXf>(b1.data(), hidden)).cwiseMax(0.0f);
    Eigen::VectorXf o = W2 * h + Eigen::Map<const Eigen::VectorXf>(b2.data(), CLASSES);
    // Shifting by the largest output leaves the softmax unchanged but keeps exp from overflowing:
    // 100 and 98 become 0 and -2, then 1 and about 0.135.
    o.array() -= o.maxCoeff();
    o = o.array().exp();
    o /= o.sum();
    return {o[0], o[1], o[2], o[3]};
}

namespace {
const QByteArray MAGIC("vocadeck-word-head 1\n");

// The prefix counts floats, not bytes, and is written in the machine's own byte order.
void put(QByteArray& out, const std::vector<float>& v) {
    const auto n = static_cast<quint32>(v.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size() * 4));
}

std::vector<float> get(const QByteArray& in, qsizetype& at, std::size_t expected) {
    quint32 n = 0;
    if (at + 4 > in.size())
        throw Failure(QStringLiteral("learned words: cut short"));
    std::memcpy(&n, in.constData() + at, 4);
    at += 4;
    // The count must match before anything is allocated, so a damaged prefix cannot ask for a huge
    // buffer.
    if (n != expected || at + qsizetype(n) * 4 > in.size())
        throw Failure(QStringLiteral("learned words: a tensor of the wrong size"));
    std::vector<float> v(n);
    std::memcpy(v.data(), in.constData() + at, n * 4);
    at += qsizetype(n) * 4;
    // A single NaN or infinity could spread through the matrix products into the probabilities.
    for (const float f : v)
        if (!std::isfinite(f))
            throw Failure(QStringLiteral("learned words: a value that is not a number"));
    return v;
}
} // namespace

QByteArray WordHead::save() const {
    QByteArray out = MAGIC;
    const auto h = static_cast<quint32>(hidden);
    out.append(reinterpret_cast<const char*>(&h), sizeof h);
    put(out, mean);
    put(out, scale);
    put(out, w1);
    put(out, b1);
    put(out, w2);
    put(out, b2);
    put(out, std::vector<float>(threshold.begin(), threshold.end()));
    return out;
}

WordHead WordHead::load(const QByteArray& in) {
    if (!in.startsWith(MAGIC) || in.size() < MAGIC.size() + 4)
        throw Failure(QStringLiteral("learned words: not a word head"));
    qsizetype at = MAGIC.size();
    quint32 h = 0;
    std::memcpy(&h, in.constData() + at, 4);
    at += 4;
    // Bounded here because the expected tensor sizes below are multiplied from it.
    if (h == 0 || h > 1024)
        throw Failure(QStringLiteral("learned words: a hidden layer of the wrong size"));
    WordHead w;
    w.hidden = static_cast<int>(h);
    w.mean = get(in, at, FrontEnd::DIM);
    w.scale = get(in, at, FrontEnd::DIM);
    w.w1 = get(in, at, std::size_t{h} * INPUT);
    w.b1 = get(in, at, h);
    w.w2 = get(in, at, std::size_t{h} * CLASSES);
    w.b2 = get(in, at, CLASSES);
    const std::vector<float> t = get(in, at, 3);
    if (at != in.size())
        throw Failure(QStringLiteral("learned words: bytes after the end"));
    w.threshold = {t[0], t[1], t[2]};
    return w;
}
