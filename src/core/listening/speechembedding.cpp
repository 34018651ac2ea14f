/*
 * Turns 16-bit sound into one embedding per chunk by running log-mel frames through convolutions
 * and max pools over time and frequency. load() reads the layers and checks that their pools bring
 * a chunk's frames down to one, allocate() sizes the buffers from that, and settle() fills them
 * with the answer to silence; the constructor keeps this order because each step needs the one
 * before. push() gathers samples, and each full chunk goes through embed(), where every layer
 * writes straight into the next one's input. Streaming, layers keep the rows they will need again
 * and compute just the new ones; otherwise the whole span of mel frames is run again for each
 * chunk.
 */
#include "core/listening/speechembedding.h"

#include "core/base/failure.h"
#include "core/listening/weightsfile.h"

#include <QRegularExpression>
#include <QStringList>

#include <Eigen/Dense>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {
const QLatin1String MAGIC("vocadeck-speech-embedding");
constexpr int VERSION = 1;
constexpr float RANGE_DB = 80.0f; // each chunk's floor, below its loudest value
constexpr float LEAK = 0.2f;
constexpr float LOWEST = -0.4f; // every activation is max(leaky_relu(x), LOWEST)

using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// One layer over rows of time. Its input holds, for each row of time, width + 2
// positions of frequency (the first and last are zero: the convolutions' padding) times
// its channels; streaming, the first `past` rows are the ones the last chunk left.
struct Layer {
    // False makes the layer a max pool, which has no taps or bias and uses time and freq as the
    // size of its groups.
    bool conv = true;
    int in = 0, out = 0;    // channels
    int time = 1, freq = 1; // kernel, or pool size
    bool leaky = false;
    int width = 0, out_width = 0; // frequency positions in and out
    std::vector<Rows> taps; // conv: time * freq matrices of in x out, tap (t, f) at t * freq + f
    Eigen::RowVectorXf bias;
    Rows input;
    // A convolution keeps time - 1 rows, so that its kernel can reach back from the first new row;
    // a pool keeps none.
    int past = 0;   // rows kept between chunks (streaming)
    int fresh = 0;  // new input rows per chunk (streaming)
    int window = 0; // input rows of a whole window
    int positions() const { return width + 2; }
};

[[noreturn]] void bad(const QString& path, const QString& what) {
    throw Failure(QStringLiteral("speech embedding weights %1: %2").arg(path, what));
}

// Runs a layer over its first `rows` input rows, writing its output rows from row `at` of
// `dest` (laid out as the next layer's input); returns how many it wrote.
int run(Layer& l, int rows, Rows& dest, int at) {
    // p and q are the matrix rows that make up one row of time, in the input and in the output. A
    // convolution keeps the width, so there they are equal and one offset serves both.
    const int p = l.positions();
    const int q = l.out_width + 2;
    if (l.conv) {
        // Time is not padded: 5 input rows under a kernel of 3 give 3 output rows.
        const int made = rows - l.time + 1;
        const int pad = l.freq / 2;
        // Every position of the output rows but the very first and last, pads included:
        // one product per tap over contiguous rows; the pads are zeroed after.
        const int n = made * p - 2;
        auto y = dest.middleRows(static_cast<Eigen::Index>(at) * q + 1, n);
        y.rowwise() = l.bias;
        // Rows of time lie one after another, so a tap is the whole input shifted by t * p + f -
        // pad matrix rows. With p 34, pad 1, t 1 and f 2 the block starts at row 36, which is
        // position 2 of the next time row, the upper neighbour of output position 1.
        for (int t = 0; t < l.time; ++t)
            for (int f = 0; f < l.freq; ++f)
                y.noalias() += l.input.middleRows(1 + t * p + f - pad, n) *
                               l.taps[static_cast<std::size_t>(t * l.freq + f)];
        // Negative values are scaled by LEAK and then cut at LOWEST: -1 becomes -0.2, while -5
        // becomes -1 and then -0.4.
        if (l.leaky)
            y = y.cwiseMax(LEAK * y).cwiseMax(LOWEST);
        // The block product also wrote values into the pads between time rows. The next layer
        // would read them as neighbouring bands, so they go back to zero.
        for (int r = 0; r < made; ++r) {
            dest.row(static_cast<Eigen::Index>(at + r) * q).setZero();
            dest.row(static_cast<Eigen::Index>(at + r) * q + q - 1).setZero();
        }
        return made;
    }
    // Groups do not overlap. The row counts from allocate() divide evenly by each pool's time, so
    // no row is left over.
    const int made = rows / l.time;
    for (int r = 0; r < made; ++r) {
        const Eigen::Index to = static_cast<Eigen::Index>(at + r) * q;
        dest.row(to).setZero();
        dest.row(to + q - 1).setZero();
        for (int f = 0; f < l.out_width; ++f) {
            auto y = dest.row(to + 1 + f);
            // Starts from the group's first member and not from zero, so that a group of negative
            // values keeps its true maximum. With freq 2, output band 1 covers positions 3 and 4.
            y = l.input.row(static_cast<Eigen::Index>(r * l.time) * p + 1 + f * l.freq);
            for (int a = 0; a < l.time; ++a)
                for (int b = 0; b < l.freq; ++b)
                    y = y.cwiseMax(l.input.row(static_cast<Eigen::Index>(r * l.time + a) * p + 1 +
                                               f * l.freq + b));
        }
    }
    return made;
}
} // namespace

struct SpeechEmbedding::Impl {
    QString path, origin, licence;
    Compute compute = Compute::streaming;
    // window, hop, chunk and context count samples; context is the older sound kept in front of
    // each chunk for the frames that begin before it.
    int rate = 0, fft_size = 0, window = 0, hop = 0, mels = 0, chunk = 0, context = 0;
    int frames = 0; // mel frames per chunk
    int span = 0;   // mel frames per embedding
    bool has_floor = false;
    float floor_dbfs = 0;
    Eigen::MatrixXf melbank; // mels x (fft / 2 + 1)
    // Added to each frame's bands before the logarithm; all zeros when the file has no floor line.
    Eigen::VectorXf noise;   // each band's power from the noise floor
    std::vector<Layer> layers;
    Rows output;    // the last layer's output: one row of 3 positions
    Vector quiet{}; // the embedding of silence

    Eigen::VectorXf hann; // fft_size long, the window centred in it
    Eigen::FFT<float> fft;
    std::vector<float> windowed; // scratch kept to spare the audio loop allocations
    std::vector<std::complex<float>> spectrum;
    Eigen::VectorXf power, band;
    Rows chunk_mel;             // frames x mels, this chunk's
    Rows recent_mel;            // span x mels, the whole window's
    std::vector<float> samples; // context + chunk, `filled` of them so far
    std::size_t filled = 0;

    void load(const QString& file_path);
    void allocate();
    void mel_chunk();
    void put_mel(const Rows& mel, int first, int count, int at);
    void embed(std::vector<Vector>* out);
    void settle();
};

void SpeechEmbedding::Impl::load(const QString& file_path) {
    path = file_path;
    WeightsFile file(path, QStringLiteral("speech embedding weights"));
    const QStringList& header = file.header();
    auto floats = [&](qsizetype n, const QString& what) { return file.floats(n, what, true); };
    auto integer = [&](const QString& text, int low, int high, const QString& what) {
        return file.integer(text, low, high, what);
    };

    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The shape the next layer will receive: the mel frames enter as one channel, and width
    // becomes the number of bands once the melbank is read.
    int width = 0, channels = 1;
    bool bank_read = false;
    for (int n = 0; n < header.size(); ++n) {
        const QString line = header[n].trimmed();
        const QStringList f = line.split(blanks);
        const QString& key = f[0];
        if (n == 0) {
            if (f.size() != 2 || key != MAGIC)
                bad(path, QStringLiteral("not a speech embedding weights file (expected \"%1 %2\")")
                              .arg(MAGIC)
                              .arg(VERSION));
            if (integer(f[1], 1, 1000, QStringLiteral("the format version")) != VERSION)
                bad(path, QStringLiteral("format version %1 is not %2").arg(f[1]).arg(VERSION));
        } else if (key == QLatin1String("origin")) {
            // Takes the rest of the line, so the text may contain spaces; the other keys count
            // their fields.
            origin = line.mid(key.size()).trimmed();
        } else if (key == QLatin1String("licence")) {
            licence = line.mid(key.size()).trimmed();
        } else if (key == QLatin1String("mel") && f.size() == 6) {
            rate = integer(f[1], 8000, 48000, QStringLiteral("the sample rate"));
            fft_size = integer(f[2], 64, 4096, QStringLiteral("the FFT size"));
            window = integer(f[3], 2, fft_size, QStringLiteral("the window"));
            hop = integer(f[4], 1, fft_size, QStringLiteral("the hop"));
            mels = integer(f[5], 1, 256, QStringLiteral("the number of mel bands"));
            if (fft_size & (fft_size - 1))
                bad(path, QStringLiteral("the FFT size must be a power of two"));
        } else if (key == QLatin1String("chunk") && f.size() == 3) {
            chunk = integer(f[1], 1, 48000, QStringLiteral("the chunk"));
            context = integer(f[2], 0, 48000, QStringLiteral("the context"));
        } else if (key == QLatin1String("floor") && f.size() == 2) {
            bool ok = false;
            floor_dbfs = f[1].toFloat(&ok);
            // Written as a negated range so that a NaN, which fails both comparisons, is refused
            // too. The limits themselves are excluded.
            if (!ok || !(floor_dbfs > -200.0f && floor_dbfs < 0.0f))
                bad(path, QStringLiteral("the noise floor must be from -200 to 0 dBFS, not \"%1\"")
                              .arg(f[1]));
            has_floor = true;
        } else if (key == QLatin1String("tensor") && !bank_read) {
            if (mels == 0)
                bad(path, QStringLiteral("the melbank before the mel line"));
            const int bins = fft_size / 2 + 1;
            if (line.simplified() != QStringLiteral("tensor melbank %1 %2").arg(mels).arg(bins))
                bad(path, QStringLiteral("expected the tensor melbank %1 %2").arg(mels).arg(bins));
            const std::vector<float> bank =
                floats(qsizetype(mels) * bins, QStringLiteral("melbank"));
            melbank = Eigen::Map<const Rows>(bank.data(), mels, bins);
            bank_read = true;
            width = mels;
        } else if (key == QLatin1String("layer") && f.size() >= 2) {
            if (!bank_read)
                bad(path, QStringLiteral("a layer before the melbank"));
            if (layers.size() >= 64)
                bad(path, QStringLiteral("more than 64 layers"));
            const QString which = QStringLiteral("layer %1").arg(layers.size() + 1);
            Layer l;
            l.width = width;
            if (f[1] == QLatin1String("conv") && f.size() == 7) {
                l.in = integer(f[2], 1, 1024, QStringLiteral("a layer's inputs"));
                l.out = integer(f[3], 1, 1024, QStringLiteral("a layer's outputs"));
                l.time = integer(f[4], 1, 15, QStringLiteral("a layer's time kernel"));
                l.freq = integer(f[5], 1, 15, QStringLiteral("a layer's frequency kernel"));
                if (f[6] != QLatin1String("leaky") && f[6] != QLatin1String("none"))
                    bad(path, QStringLiteral("unknown activation \"%1\"").arg(f[6]));
                l.leaky = f[6] == QLatin1String("leaky");
                if (l.in != channels)
                    bad(path, QStringLiteral("%1 does not fit the one before it").arg(which));
                if (l.freq % 2 == 0 || l.freq > width + 2)
                    bad(path,
                        QStringLiteral("%1's frequency kernel must be odd and fit its %2 bands")
                            .arg(which)
                            .arg(width));
                const std::vector<float> w = floats(qsizetype(l.out) * l.in * l.time * l.freq,
                                                    QStringLiteral("a layer's weights"));
                // Stored weights run over outputs, inputs, time, then frequency, with the last
                // changing fastest. With in 1, time 3 and freq 3, output 2, input 0, t 1, k 2 is
                // at ((2 * 1 + 0) * 3 + 1) * 3 + 2 = 23. Each tap is laid out inputs by outputs,
                // because run() multiplies rows of channels from the left.
                for (int t = 0; t < l.time; ++t)
                    for (int k = 0; k < l.freq; ++k) {
                        Rows tap(l.in, l.out);
                        for (int o = 0; o < l.out; ++o)
                            for (int i = 0; i < l.in; ++i)
                                tap(i, o) =
                                    w[((static_cast<std::size_t>(o) * l.in + i) * l.time + t) *
                                          l.freq +
                                      k];
                        // Time in the outer loop and frequency in the inner one give the order t *
                        // freq + f by which run() finds a tap.
                        l.taps.push_back(std::move(tap));
                    }
                const std::vector<float> b = floats(l.out, QStringLiteral("a layer's bias"));
                l.bias = Eigen::Map<const Eigen::RowVectorXf>(b.data(), l.out);
                l.out_width = width;
                channels = l.out;
            } else if (f[1] == QLatin1String("pool") && f.size() == 4) {
                l.conv = false;
                l.time = integer(f[2], 1, 16, QStringLiteral("a pool's time"));
                l.freq = integer(f[3], 1, 16, QStringLiteral("a pool's frequency"));
                // Bands that did not fill a whole group would be lost, so the width must divide
                // evenly.
                if (width % l.freq != 0)
                    bad(path, QStringLiteral("%1 pools %2 bands by %3")
                                  .arg(which)
                                  .arg(width)
                                  .arg(l.freq));
                l.in = l.out = channels;
                l.out_width = width / l.freq;
            } else {
                bad(path, QStringLiteral("unexpected header line \"%1\"").arg(header[n]));
            }
            width = l.out_width;
            layers.push_back(std::move(l));
        } else {
            bad(path, QStringLiteral("unexpected header line \"%1\"").arg(header[n]));
        }
    }
    if (rate == 0 || chunk == 0 || !bank_read || layers.empty())
        bad(path, QStringLiteral("the header lacks the mel or chunk lines, the melbank or layers"));
    if (!layers.front().conv || layers.front().in != 1)
        bad(path, QStringLiteral("the first layer must be a convolution of one channel"));
    // embed() copies SIZE channels from a single band of `output`, so the last layer must end in
    // exactly that shape.
    if (!layers.back().conv || channels != SIZE || width != 1)
        bad(path,
            QStringLiteral("the last layer must be a convolution giving %1 values, not %2 x %3")
                .arg(SIZE)
                .arg(channels)
                .arg(width));
    file.expect_end();
    // hop is at least 1 here: the melbank is accepted only after the mel line, which sets it.
    if (chunk % hop != 0)
        bad(path, QStringLiteral("the chunk is not a whole number of hops"));
    frames = chunk / hop;
    // The last frame starts (frames - 1) * hop samples in and reads fft_size of them. With chunk
    // 1280, hop 160 and an FFT of 512 there are 8 frames, the last one ends at 1120 + 512 = 1632,
    // and the context must be at least 352.
    if ((frames - 1) * hop + fft_size > context + chunk)
        bad(path, QStringLiteral("a chunk's frames reach beyond its context"));
    // The pools in time must make one embedding of each chunk's frames.
    int pooled = 1;
    // Worked back from one output row: a convolution needs time - 1 rows more, a pool needs time
    // as many. For conv 3, pool 2, conv 3 the span grows from 1 to 3, 6 and 8.
    span = 1;
    for (auto l = layers.rbegin(); l != layers.rend(); ++l) {
        if (l->conv)
            span += l->time - 1;
        else
            span *= l->time;
        // Checked inside the loop, so the product is stopped long before it could outgrow an int.
        if (span > 4096)
            bad(path, QStringLiteral("an embedding would read more than 4096 frames"));
    }
    for (const Layer& l : layers)
        pooled *= l.conv ? 1 : l.time;
    // With 8 frames and three pools by 2, the new rows go 8, 4, 2, 1. Any other product would
    // break the rule of one embedding per chunk that embed() and allocate() rely on.
    if (pooled != frames)
        bad(path, QStringLiteral("the layers pool time by %1, not by the %2 frames of a chunk")
                      .arg(pooled)
                      .arg(frames));

    // The whole window's buffers are the larger: bound them before allocating them.
    double buffered = 0;
    int rows = span;
    for (const Layer& l : layers) {
        buffered += double(rows) * l.positions() * l.in;
        rows = l.conv ? rows - l.time + 1 : rows / l.time;
    }
    // The sum counts floats of 4 bytes, so 64 * 1024 * 1024 of them are 256 MB. It is kept in a
    // double because the products could outgrow an int.
    if (buffered > 64.0 * 1024 * 1024)
        bad(path, QStringLiteral("its layers would need more than 256 MB"));

    const int bins = fft_size / 2 + 1;
    hann = Eigen::VectorXf::Zero(fft_size);
    // A window shorter than the FFT sits in the middle with zeros on both sides: 400 in 512 starts
    // at 56.
    const int start = (fft_size - window) / 2;
    for (int i = 0; i < window; ++i)
        hann[start + i] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / window));
    noise = Eigen::VectorXf::Zero(mels);
    if (has_floor) {
        // White noise of that RMS puts rms^2 * sum(w^2) into every DFT bin.
        const double rms = 32768.0 * std::pow(10.0, floor_dbfs / 20.0);
        double energy = 0;
        for (int i = 0; i < fft_size; ++i)
            energy += double(hann[i]) * double(hann[i]);
        const Eigen::VectorXd per_bin = Eigen::VectorXd::Constant(bins, rms * rms * energy);
        noise = (melbank.cast<double>() * per_bin).cast<float>();
    }
}

void SpeechEmbedding::Impl::allocate() {
    int fresh = frames, whole = span;
    for (Layer& l : layers) {
        // Pools need no past rows, since the new rows of each chunk fill their groups exactly.
        l.past = l.conv ? l.time - 1 : 0;
        l.fresh = fresh;
        l.window = whole;
        // Streaming holds the kept rows and one chunk's new ones; otherwise there is room for all
        // the rows a whole window brings to this layer.
        const int rows = compute == Compute::streaming ? l.past + l.fresh : l.window;
        l.input = Rows::Zero(static_cast<Eigen::Index>(rows) * l.positions(), l.in);
        // `fresh` does not change at a convolution: its past rows make up for the time - 1 rows
        // the kernel takes away. The whole window has no such rows and shrinks.
        if (l.conv) {
            whole -= l.time - 1;
        } else {
            fresh /= l.time;
            whole /= l.time;
        }
    }
    output = Rows::Zero(3, SIZE);
    windowed.assign(static_cast<std::size_t>(fft_size), 0.0f);
    spectrum.assign(static_cast<std::size_t>(fft_size), {});
    power.resize(fft_size / 2 + 1);
    band.resize(mels);
    chunk_mel.resize(frames, mels);
    recent_mel.resize(span, mels);
    // The length of this buffer is also how push() knows that a chunk is complete.
    samples.assign(static_cast<std::size_t>(context + chunk), 0.0f);
}

// This chunk's mel frames, in chunk_mel.
void SpeechEmbedding::Impl::mel_chunk() {
    for (int j = 0; j < frames; ++j) {
        const float* start =
            samples.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(hop);
        for (int i = 0; i < fft_size; ++i)
            windowed[static_cast<std::size_t>(i)] = start[i] * hann[i];
        fft.fwd(spectrum, windowed);
        for (int i = 0; i < power.size(); ++i)
            power[i] = std::norm(spectrum[static_cast<std::size_t>(i)]);
        band.noalias() = melbank * power;
        band += noise;
        // The lower bound keeps the logarithm finite: a band without power gives -100 dB.
        for (int m = 0; m < mels; ++m)
            chunk_mel(j, m) = 10.0f * std::log10(std::max(band[m], 1e-10f));
    }
    // The floor follows the loudest band of the whole chunk, so it needs all the frames first. If
    // the peak is 60 dB, the floor is -20 dB, and the scaling below maps these to 8 and 0.
    const float lowest = chunk_mel.maxCoeff() - RANGE_DB;
    chunk_mel = (chunk_mel.array().max(lowest) / 10.0f + 2.0f).matrix();
}

// Rows [first, first + count) of `mel` into the first layer's input from row `at`.
void SpeechEmbedding::Impl::put_mel(const Rows& mel, int first, int count, int at) {
    // Column 0 is the sole channel, as load() demands of the first layer. The first and last
    // positions are the zero pads that run() expects around the bands.
    Layer& l = layers.front();
    const int p = l.positions();
    for (int r = 0; r < count; ++r) {
        const Eigen::Index row = static_cast<Eigen::Index>(at + r) * p;
        l.input(row, 0) = 0.0f;
        l.input(row + p - 1, 0) = 0.0f;
        for (int m = 0; m < mels; ++m)
            l.input(row + 1 + m, 0) = mel(first + r, m);
    }
}

// The embedding of the chunk in `samples`.
void SpeechEmbedding::Impl::embed(std::vector<Vector>* out) {
    mel_chunk();
    if (compute == Compute::streaming) {
        // New frames go behind the rows kept from earlier chunks, and each layer's output likewise
        // goes behind the next layer's kept rows.
        put_mel(chunk_mel, 0, frames, layers.front().past);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            Layer& l = layers[i];
            const bool last = i + 1 == layers.size();
            run(l, l.past + l.fresh, last ? output : layers[i + 1].input,
                last ? 0 : layers[i + 1].past);
            const Eigen::Index p = l.positions();
            // The newest `past` rows move to the front for the next chunk, which must wait until
            // run() has read them. With past 2 and fresh 1, row 1 goes to row 0 and then row 2 to
            // row 1.
            for (int r = 0; r < l.past; ++r) // in order: a row never overwrites one still to move
                l.input.middleRows(r * p, p) = l.input.middleRows((r + l.fresh) * p, p);
        }
    } else {
        // The window slides by one chunk: the oldest `frames` rows fall out and the new ones take
        // their place at the end.
        for (int r = 0; r + frames < span; ++r)
            recent_mel.row(r) = recent_mel.row(r + frames);
        recent_mel.bottomRows(frames) = chunk_mel;
        put_mel(recent_mel, 0, span, 0);
        int rows = span;
        for (std::size_t i = 0; i < layers.size(); ++i)
            rows = run(layers[i], rows, i + 1 == layers.size() ? output : layers[i + 1].input, 0);
    }
    Vector& e = out->emplace_back();
    // `output` has three positions for its one band; the outer two are pads, so the values are in
    // row 1.
    for (int c = 0; c < SIZE; ++c)
        e[static_cast<std::size_t>(c)] = output(1, c);
}

// Every layer's input rows filled with its answer to silence for ever; `quiet` is the
// last layer's.
void SpeechEmbedding::Impl::settle() {
    Rows mel(1, mels);
    // The same scaling as in mel_chunk(), for a frame whose bands hold nothing but `noise`; a
    // change to one has to be made in the other.
    for (int m = 0; m < mels; ++m) // a frame of zeros, alone in its chunk: no floor reached
        mel(0, m) = 10.0f * std::log10(std::max(noise[m], 1e-10f)) / 10.0f + 2.0f;
    // Fills all the rows the first layer has, whichever way of computing set their number.
    for (int r = 0; r < layers.front().input.rows() / layers.front().positions(); ++r)
        put_mel(mel, 0, 1, r);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        Layer& l = layers[i];
        const bool last = i + 1 == layers.size();
        Rows& dest = last ? output : layers[i + 1].input;
        // l.time input rows are just enough for one output row, from a convolution as from a pool.
        // All input rows are alike, so this one row is the answer for every position in time.
        run(l, l.time, dest, 0);
        const Eigen::Index q = l.out_width + 2;
        // Copies that row over the rest of the next layer's input, both the kept rows and the room
        // for new ones, before that layer runs in its turn.
        for (Eigen::Index r = 1; r < dest.rows() / q; ++r)
            dest.middleRows(r * q, q) = dest.topRows(q);
    }
    for (int c = 0; c < SIZE; ++c)
        quiet[static_cast<std::size_t>(c)] = output(1, c);
    // These rows feed the first chunks when the whole window is computed anew, so that both ways
    // of computing start from the same silence.
    for (int r = 0; r < span; ++r)
        recent_mel.row(r) = mel.row(0);
}

SpeechEmbedding::SpeechEmbedding(const QString& path, Compute compute)
    : m_impl(std::make_unique<Impl>()) {
    // Has to be set before allocate(), which sizes the layers' inputs by it.
    m_impl->compute = compute;
    m_impl->load(path);
    m_impl->allocate();
    reset();
}

SpeechEmbedding::~SpeechEmbedding() = default;

int SpeechEmbedding::sample_rate() const {
    return m_impl->rate;
}
// Callers get one embedding per chunk, so their step is `chunk` and not the mel frames' `hop`.
int SpeechEmbedding::hop() const {
    return m_impl->chunk;
}
QString SpeechEmbedding::origin() const {
    return m_impl->origin;
}
QString SpeechEmbedding::licence() const {
    return m_impl->licence;
}
// The reference points into this object and is valid as long as it lives; the constructor has
// filled it through reset().
const SpeechEmbedding::Vector& SpeechEmbedding::silence() const {
    return m_impl->quiet;
}

void SpeechEmbedding::reset() {
    Impl& d = *m_impl;
    d.settle();
    std::fill(d.samples.begin(), d.samples.end(), 0.0f);
    // The zeros count as context already heard, so the first embedding comes after one chunk of
    // sound. Samples of an unfinished chunk are dropped.
    d.filled = static_cast<std::size_t>(d.context);
}

void SpeechEmbedding::push(std::span<const std::int16_t> input, std::vector<Vector>* embeddings) {
    Impl& d = *m_impl;
    const std::size_t whole = d.samples.size();
    const auto context = static_cast<std::size_t>(d.context);
    while (!input.empty()) {
        // `filled` is below the buffer's length at the top of each pass, because a chunk is at
        // least one sample, so n is at least 1 and the loop always moves on.
        const std::size_t n = std::min(input.size(), whole - d.filled);
        // Left at 16-bit size and not scaled to 1, since the noise floor was worked out for these
        // units.
        for (std::size_t i = 0; i < n; ++i)
            d.samples[d.filled + i] = static_cast<float>(input[i]);
        d.filled += n;
        input = input.subspan(n);
        if (d.filled == whole) {
            d.embed(embeddings);
            // The newest `context` samples become the start of the next chunk. With context 480,
            // chunk 1280 and 3000 samples after a reset, two embeddings come out, 440 samples
            // remain and `filled` is 920.
            std::copy(d.samples.end() - static_cast<std::ptrdiff_t>(context), d.samples.end(),
                      d.samples.begin());
            d.filled = context;
        }
    }
}
