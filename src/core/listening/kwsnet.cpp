/*
 * Turns 16-bit sound into smoothed label scores with a causal convolutional network that keeps its
 * own past, so each new input frame costs one pass over the layers. load() walks the header of a
 * weights file line by line and asks for each tensor's floats as its line comes up, so the order
 * of the lines is part of the format. push() then takes one of two paths: with a front end, its
 * embeddings are normalised and handed to step(); without one, samples gather in a buffer and
 * frame() makes the log-mel input for step(). The state between calls is each layer's ring of past
 * inputs, the recent posteriors and the unused samples. reset() gives the rings and posteriors
 * their size, so it has to run between load() and the first push().
 */
#include "core/listening/kwsnet.h"

#include "core/base/failure.h"
#include "core/listening/speechembedding.h"
#include "core/listening/weightsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <Eigen/Dense>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {
const QLatin1String MAGIC("vocadeck-kws-net");
constexpr int VERSION = 1;

// A layer's weights from a range of its inputs to a range of its outputs: the whole layer,
// or one block of a block-diagonal layer (networks joined side by side, which never read
// each other's channels: the zeros between them are not stored).
struct Part {
    // The weights apply to inputs in_at to in_at + in_n - 1 and add to outputs out_at to out_at +
    // out_n - 1.
    int in_at = 0, in_n = 0, out_at = 0, out_n = 0;
    std::vector<Eigen::MatrixXf> taps; // one out_n x in_n matrix per kernel position, oldest first
};

struct Layer {
    int in = 0, out = 0, kernel = 0, dilation = 1;
    bool relu = false, residual = false;
    std::vector<Part> parts;
    Eigen::VectorXf bias;
    // The layer's recent inputs: a ring of (kernel - 1) * dilation + 1 columns.
    Eigen::MatrixXf history;
    int at = 0; // the column the newest input went to

    // The oldest tap reads (kernel - 1) * dilation frames back and the newest reads the current
    // frame: kernel 3 with dilation 4 needs 2 * 4 + 1 = 9 columns.
    int span() const { return (kernel - 1) * dilation + 1; }
};

[[noreturn]] void bad(const QString& path, const QString& what) {
    throw Failure(QStringLiteral("detector weights %1: %2").arg(path, what));
}
} // namespace

struct KwsNet::Impl {
    QString path;
    QString recipe;
    QStringList labels;
    // window and hop count samples. With a front end window stays 0 and hop is the front end's.
    // While loading, rate == 0 also means that no features line has been seen yet.
    int rate = 0, window = 0, hop = 0, mels = 0, smooth = 1;
    Eigen::MatrixXf melbank; // mels x (window / 2 + 1)
    // Applied as (x - mean) * scale, so scale is a factor and not a divisor.
    Eigen::VectorXf mean, scale;
    // With `features embedding FILE`, the front end whose embeddings are the input frames.
    std::unique_ptr<SpeechEmbedding> embedding;
    std::vector<SpeechEmbedding::Vector> embeddings;
    std::vector<Layer> layers;
    Eigen::VectorXf hann;
    Eigen::FFT<float> fft;
    std::vector<float> windowed; // per-frame scratch, kept to spare the audio loop allocations
    std::vector<std::complex<float>> spectrum;

    std::vector<float> samples; // sound not yet wholly used; the next frame starts at `next`
    std::size_t next = 0;
    // A ring that reset() fills to exactly `smooth` entries; step() indexes it without growing it.
    std::vector<Eigen::VectorXf> recent; // the last `smooth` posteriors
    int recent_at = 0;

    void load(const QString& file_path);
    void open_embedding(const QString& name);
    void frame(const float* start, std::vector<std::vector<float>>* scores);
    void step(Eigen::VectorXf x, std::vector<std::vector<float>>* scores);
    void settle();
};

void KwsNet::Impl::open_embedding(const QString& name) {
    // A plain name, so that a weights file only ever reads beside itself.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        bad(path, QStringLiteral("the front end \"%1\" must be a file name beside it").arg(name));
    // The front end's Failure is caught and thrown again through bad(), so that the message also
    // names the detector file that asked for it.
    try {
        embedding = std::make_unique<SpeechEmbedding>(QFileInfo(path).dir().filePath(name));
    } catch (const Failure& f) {
        bad(path, QStringLiteral("its front end: %1").arg(QString::fromUtf8(f.what())));
    }
    // A non-zero rate makes load() refuse a second features line, and mels becomes the width the
    // first layer must accept.
    rate = embedding->sample_rate();
    hop = embedding->hop();
    mels = SpeechEmbedding::SIZE;
    // Zero mean and unit scale leave the embeddings as they are, for a weights file without
    // normalisation tensors.
    mean = Eigen::VectorXf::Zero(mels);
    scale = Eigen::VectorXf::Ones(mels);
}

void KwsNet::Impl::load(const QString& file_path) {
    path = file_path;
    WeightsFile file(path, QStringLiteral("detector weights"));
    const QStringList& header = file.header();
    // The calls pass no offset, so they have to be made in the order in which the tensors are
    // stored.
    auto floats = [&](qsizetype n, const QString& what) { return file.floats(n, what); };
    auto integer = [&](const QString& text, int low, int high, const QString& what) {
        return file.integer(text, low, high, what);
    };

    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    bool tensors_read = false, normalised = false;
    for (int n = 0; n < header.size(); ++n) {
        // Splitting gives at least one part even for an empty line, so f[0] exists; past the first
        // line, such a line ends in the "unexpected header line" branch.
        const QStringList f = header[n].trimmed().split(blanks);
        const QString& key = f[0];
        if (n == 0) {
            if (f.size() != 2 || key != MAGIC)
                bad(path, QStringLiteral("not a weights file (expected \"%1 %2\")")
                              .arg(MAGIC)
                              .arg(VERSION));
            if (integer(f[1], 1, 1000, QStringLiteral("the format version")) != VERSION)
                bad(path, QStringLiteral("format version %1 is not %2").arg(f[1]).arg(VERSION));
        } else if (key == QLatin1String("recipe") && f.size() == 2) {
            recipe = f[1];
        } else if (key == QLatin1String("labels") && f.size() >= 3) {
            labels = f.mid(1);
            if (labels[0] != QLatin1String("other"))
                bad(path, QStringLiteral("the first label must be \"other\""));
        } else if (key == QLatin1String("features") && f.size() == 3 &&
                   f[1] == QLatin1String("embedding") && rate == 0) {
            open_embedding(f[2]);
            // The front end stands in for the mel tensors: layer lines may follow at once, and the
            // branch that expects a melbank is closed.
            tensors_read = true;
        } else if (key == QLatin1String("tensor") && embedding && layers.empty() && !normalised) {
            // The embeddings' normalisation, if any: mean and scale, in this order.
            if (header.size() < n + 2 ||
                header[n].simplified() != QStringLiteral("tensor mean %1").arg(mels) ||
                header[n + 1].simplified() != QStringLiteral("tensor scale %1").arg(mels))
                bad(path, QStringLiteral("expected the tensors mean %1, scale %1").arg(mels));
            const std::vector<float> m = floats(mels, QStringLiteral("mean"));
            const std::vector<float> s = floats(mels, QStringLiteral("scale"));
            mean = Eigen::Map<const Eigen::VectorXf>(m.data(), mels);
            scale = Eigen::Map<const Eigen::VectorXf>(s.data(), mels);
            normalised = true;
            // The scale line was checked and read together with the mean line, so the loop must
            // step over it.
            n += 1;
        } else if (key == QLatin1String("features") && f.size() == 5 && rate == 0) {
            rate = integer(f[1], 8000, 48000, QStringLiteral("the sample rate"));
            window = integer(f[2], 64, 4096, QStringLiteral("the window"));
            // A hop no longer than the window means frames leave no gap, and push() never moves
            // `next` past the samples it holds.
            hop = integer(f[3], 1, window, QStringLiteral("the hop"));
            mels = integer(f[4], 1, 256, QStringLiteral("the number of mel bands"));
            // A power of two shares no bit with the number below it: 512 & 511 is 0, while 400 &
            // 399 is 384 and is refused.
            if (window & (window - 1))
                bad(path, QStringLiteral("the window must be a power of two"));
        } else if (key == QLatin1String("smooth") && f.size() == 2) {
            smooth = integer(f[1], 1, 100, QStringLiteral("the smoothing"));
        } else if (key == QLatin1String("tensor") && !tensors_read) {
            // melbank, mean and scale, in this order, right after the feature line.
            if (mels == 0)
                bad(path, QStringLiteral("tensors before the features line"));
            // The spectrum of real input is symmetric, so a window of 512 has 257 bins worth
            // reading.
            const int bins = window / 2 + 1;
            if (header.size() < n + 3 ||
                header[n].simplified() !=
                    QStringLiteral("tensor melbank %1 %2").arg(mels).arg(bins) ||
                header[n + 1].simplified() != QStringLiteral("tensor mean %1").arg(mels) ||
                header[n + 2].simplified() != QStringLiteral("tensor scale %1").arg(mels))
                bad(path, QStringLiteral("expected the tensors melbank %1 %2, mean %1, scale %1")
                              .arg(mels)
                              .arg(bins));
            const std::vector<float> bank =
                floats(qsizetype(mels) * bins, QStringLiteral("melbank"));
            // The file holds the bank row by row while Eigen's default is column by column; the
            // row-major map makes the assignment put each value in its place. The assignment
            // copies, so `bank` may go afterwards.
            melbank = Eigen::Map<
                const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
                bank.data(), mels, bins);
            const std::vector<float> m = floats(mels, QStringLiteral("mean"));
            const std::vector<float> s = floats(mels, QStringLiteral("scale"));
            mean = Eigen::Map<const Eigen::VectorXf>(m.data(), mels);
            scale = Eigen::Map<const Eigen::VectorXf>(s.data(), mels);
            tensors_read = true;
            // Three header lines were used up here; the loop's own increment accounts for the
            // first.
            n += 2;
        } else if (key == QLatin1String("layer") &&
                   (f.size() == 8 || (f.size() > 9 && f[8] == QLatin1String("blocks"))) &&
                   f[1] == QLatin1String("conv")) {
            if (!tensors_read)
                bad(path, QStringLiteral("a layer before the feature tensors"));
            Layer l;
            l.in = integer(f[2], 1, 4096, QStringLiteral("a layer's inputs"));
            l.out = integer(f[3], 1, 4096, QStringLiteral("a layer's outputs"));
            l.kernel = integer(f[4], 1, 64, QStringLiteral("a layer's kernel"));
            l.dilation = integer(f[5], 1, 4096, QStringLiteral("a layer's dilation"));
            if (f[6] != QLatin1String("relu") && f[6] != QLatin1String("none"))
                bad(path, QStringLiteral("unknown activation \"%1\"").arg(f[6]));
            if (f[7] != QLatin1String("residual") && f[7] != QLatin1String("plain"))
                bad(path, QStringLiteral("unknown layer kind \"%1\"").arg(f[7]));
            l.relu = f[6] == QLatin1String("relu");
            l.residual = f[7] == QLatin1String("residual");
            // The first layer reads the feature frame and each later one its predecessor's
            // outputs. A residual layer adds its input to its output, so the two must be equally
            // wide.
            const int expected_in = layers.empty() ? mels : layers.back().out;
            if (l.in != expected_in || (l.residual && l.in != l.out))
                bad(path, QStringLiteral("layer %1 does not fit the one before it")
                              .arg(layers.size() + 1));
            if (f.size() == 8) {
                l.parts.push_back({0, l.in, 0, l.out, {}});
            } else {
                const QString misfit =
                    QStringLiteral("the blocks of layer %1 do not add up to its width")
                        .arg(layers.size() + 1);
                // Blocks are square and lie on the diagonal, so their widths can cover both sides
                // only when these are equal.
                if (l.in != l.out)
                    bad(path, misfit);
                // `at` is where the next block starts: widths 32, 32 and 64 in a layer of 128
                // start at 0, 32 and 64 and leave `at` at 128.
                int at = 0;
                for (int i = 9; i < f.size(); ++i) {
                    const int width = integer(f[i], 1, 4096, QStringLiteral("a block's width"));
                    if (width > l.in - at) // before the sum could outgrow an int
                        bad(path, misfit);
                    l.parts.push_back({at, width, at, width, {}});
                    at += width;
                }
                // Widths that fall short would leave the last outputs with nothing but their bias.
                if (at != l.in)
                    bad(path, misfit);
            }
            for (Part& p : l.parts) {
                const std::vector<float> w = floats(qsizetype(p.out_n) * p.in_n * l.kernel,
                                                    QStringLiteral("a layer's weights"));
                // Stored weights run over outputs, then inputs, then kernel positions, with the
                // last changing fastest. With in_n 4 and kernel 3, output 1, input 2, position 0
                // is at (1 * 4 + 2) * 3 + 0 = 18. Splitting them by position lets step() do one
                // matrix product per tap.
                for (int k = 0; k < l.kernel; ++k) {
                    Eigen::MatrixXf tap(p.out_n, p.in_n);
                    for (int o = 0; o < p.out_n; ++o)
                        for (int i = 0; i < p.in_n; ++i)
                            tap(o, i) =
                                w[(static_cast<std::size_t>(o) * p.in_n + i) * l.kernel + k];
                    p.taps.push_back(std::move(tap));
                }
            }
            // One bias serves the whole layer and comes after the weights of all its blocks.
            const std::vector<float> b = floats(l.out, QStringLiteral("a layer's bias"));
            l.bias = Eigen::Map<const Eigen::VectorXf>(b.data(), l.out);
            layers.push_back(std::move(l));
        } else {
            bad(path, QStringLiteral("unexpected header line \"%1\"").arg(header[n]));
        }
    }
    if (labels.isEmpty() || rate == 0 || !tensors_read || layers.empty())
        bad(path, QStringLiteral("the header lacks labels, features, tensors or layers"));
    // step() gives one score per output of the last layer, and callers match scores to labels by
    // index.
    if (layers.back().out != labels.size())
        bad(path, QStringLiteral("the last layer gives %1 scores for %2 labels")
                      .arg(layers.back().out)
                      .arg(labels.size()));
    file.expect_end();
    // A NaN or an infinity could travel through the histories and the softmax into later scores,
    // so such a file is refused here, before any sound is taken.
    for (const Layer& l : layers)
        for (const Part& p : l.parts)
            for (const Eigen::MatrixXf& tap : p.taps)
                if (!tap.allFinite() || !l.bias.allFinite())
                    bad(path, QStringLiteral("a weight is not a finite number"));
    if (!mean.allFinite() || !scale.allFinite())
        bad(path, QStringLiteral("a weight is not a finite number"));

    // The periodic form, divided by window and not window - 1: with 512, entry 0 is 0 and entry
    // 256 is 1. With a front end window is 0 and the table stays empty.
    hann.resize(window);
    for (int i = 0; i < window; ++i)
        hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / window));
}

// Reads `window` samples from `start`; push() calls it only when that many are there.
void KwsNet::Impl::frame(const float* start, std::vector<std::vector<float>>* scores) {
    windowed.resize(static_cast<std::size_t>(window));
    for (int i = 0; i < window; ++i)
        windowed[static_cast<std::size_t>(i)] = start[i] * hann[i];
    fft.fwd(spectrum, windowed);
    const int bins = window / 2 + 1;
    Eigen::VectorXf power(bins);
    for (int i = 0; i < bins; ++i)
        power[i] = std::norm(spectrum[static_cast<std::size_t>(i)]);
    // The small constant keeps the logarithm finite for digital silence, where a band of zero
    // power gives about -13.8 before normalisation.
    Eigen::VectorXf x = (((melbank * power).array() + 1e-6f).log() - mean.array()) * scale.array();
    step(std::move(x), scores);
}

// Takes x by value because it is rewritten from layer to layer: it enters as the input frame and
// leaves as the unnormalised scores.
void KwsNet::Impl::step(Eigen::VectorXf x, std::vector<std::vector<float>>* scores) {
    for (Layer& l : layers) {
        const int n = l.span();
        // The ring advances before the write, so `at` is the newest column while the taps are
        // read, and the column overwritten is the oldest.
        l.at = (l.at + 1) % n;
        l.history.col(l.at) = x;
        Eigen::VectorXf y = l.bias;
        for (int k = 0; k < l.kernel; ++k) {
            // Tap k looks (kernel - 1 - k) * dilation frames back.
            const int back = (l.kernel - 1 - k) * l.dilation;
            // `back` is at most n - 1, so adding n keeps the index from going negative: with n 9,
            // at 2 and back 4 it is (2 - 4 + 9) % 9 = 7.
            const auto input = l.history.col((l.at - back + n) % n);
            for (const Part& p : l.parts)
                y.segment(p.out_at, p.out_n).noalias() +=
                    p.taps[static_cast<std::size_t>(k)] * input.segment(p.in_at, p.in_n);
        }
        if (l.relu)
            y = y.cwiseMax(0.0f);
        // The layer's input is already copied into its history, so x can be replaced by what the
        // next layer reads.
        x = l.residual ? Eigen::VectorXf(x + y) : y;
    }
    // Softmax with the largest score taken off first: the exponents are at most 0, so nothing
    // overflows and the sum is at least 1. Scores 100 and 98 become 1 and 0.135, then 0.88 and
    // 0.12.
    const Eigen::ArrayXf e = (x.array() - x.maxCoeff()).exp();
    recent[static_cast<std::size_t>(recent_at)] = (e / e.sum()).matrix();
    recent_at = (recent_at + 1) % smooth;
    Eigen::VectorXf mean_score = Eigen::VectorXf::Zero(x.size());
    for (const Eigen::VectorXf& r : recent)
        mean_score += r;
    // Divides by the full ring from the first frame on. After a reset without a front end the
    // unfilled entries are zeros, so with smooth 4 the first row is a quarter of that frame's
    // posterior.
    mean_score /= static_cast<float>(smooth);
    scores->emplace_back(mean_score.data(), mean_score.data() + mean_score.size());
}

KwsNet::KwsNet(const QString& path) : m_impl(std::make_unique<Impl>()) {
    m_impl->load(path);
    reset();
}

// Defined here, where Impl is complete, because unique_ptr needs the whole type to delete it.
KwsNet::~KwsNet() = default;

const QStringList& KwsNet::labels() const {
    return m_impl->labels;
}
int KwsNet::sample_rate() const {
    return m_impl->rate;
}
int KwsNet::hop() const {
    return m_impl->hop;
}
QString KwsNet::recipe() const {
    return m_impl->recipe;
}

// Every layer's history and the recent scores as after silence for ever: the front end's
// embedding of silence, held, gives every layer an input that does not change.
void KwsNet::Impl::settle() {
    const SpeechEmbedding::Vector& e = embedding->silence();
    Eigen::VectorXf x =
        ((Eigen::Map<const Eigen::VectorXf>(e.data(), SpeechEmbedding::SIZE) - mean).array() *
         scale.array())
            .matrix();
    for (Layer& l : layers) {
        // Every column holds the same input, so it does not matter which one `at` names.
        l.history = x.replicate(1, l.span());
        l.at = 0;
        // With equal columns each tap sees the same x, so one sum over the taps is the layer's
        // steady output. The arithmetic mirrors step(), and a change to a layer's formula has to
        // be made in both.
        Eigen::VectorXf y = l.bias;
        for (int k = 0; k < l.kernel; ++k)
            for (const Part& p : l.parts)
                y.segment(p.out_at, p.out_n).noalias() +=
                    p.taps[static_cast<std::size_t>(k)] * x.segment(p.in_at, p.in_n);
        if (l.relu)
            y = y.cwiseMax(0.0f);
        x = l.residual ? Eigen::VectorXf(x + y) : y;
    }
    const Eigen::ArrayXf e_x = (x.array() - x.maxCoeff()).exp();
    // The ring is filled with the posterior for silence, so the first averages are full-sized and
    // not damped by zeros.
    recent.assign(static_cast<std::size_t>(smooth), (e_x / e_x.sum()).matrix());
    recent_at = 0;
    // Puts the front end back to silence as well, dropping any part of a chunk it had gathered, so
    // that both networks start from the same moment.
    embedding->reset();
}

void KwsNet::reset() {
    Impl& d = *m_impl;
    d.samples.clear();
    d.next = 0;
    if (d.embedding) {
        // settle() fills the histories and the recent scores itself, so the zero padding below
        // must not run after it.
        d.settle();
        return;
    }
    // Training pads every layer's input with zeros before the first frame: so does this.
    for (Layer& l : d.layers) {
        l.history = Eigen::MatrixXf::Zero(l.in, l.span());
        l.at = 0;
    }
    d.recent.assign(static_cast<std::size_t>(d.smooth), Eigen::VectorXf::Zero(d.layers.back().out));
    d.recent_at = 0;
}

void KwsNet::push(std::span<const std::int16_t> input, std::vector<std::vector<float>>* scores) {
    Impl& d = *m_impl;
    if (d.embedding) {
        d.embeddings.clear();
        d.embedding->push(input, &d.embeddings);
        for (const SpeechEmbedding::Vector& e : d.embeddings)
            d.step(((Eigen::Map<const Eigen::VectorXf>(e.data(), SpeechEmbedding::SIZE) - d.mean)
                        .array() *
                    d.scale.array())
                       .matrix(),
                   scores);
        return;
    }
    // Scales to the range from -1 up to just below 1 (-32768 gives -1). The front end path above
    // passes the integers on unscaled.
    for (const std::int16_t s : input)
        d.samples.push_back(static_cast<float>(s) / 32768.0f);
    const auto window = static_cast<std::size_t>(d.window);
    const auto hop = static_cast<std::size_t>(d.hop);
    // With window 512, hop 160 and 1000 samples, frames start at 0, 160, 320 and 480. The next
    // would start at 640 and end at 1152, so it waits; 640 samples are dropped and 360 stay.
    while (d.next + window <= d.samples.size()) {
        d.frame(d.samples.data() + d.next, scores);
        d.next += hop;
    }
    // Used samples are removed once per call and not once per frame, which would shift the rest of
    // the buffer each time.
    const std::size_t used = std::min(d.next, d.samples.size());
    d.samples.erase(d.samples.begin(), d.samples.begin() + static_cast<std::ptrdiff_t>(used));
    d.next -= used;
}
