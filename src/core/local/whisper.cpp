/*
 * Loads a speech model's settings and weights from a folder and runs it through Eigen matrices
 * with one row per frame or token. The constructor checks the JSON settings, fetches the weights
 * by name and shape, and builds the tables for the log-mel features. At run time features() turns
 * samples into mel frames, encode() turns these into the decoder layers' cross-attention keys and
 * values, and start() gives an empty past. step() and feed() both go through decode(), which adds
 * one token to the caller's past. These calls are const, so what differs between two continuations
 * lives in their Past alone.
 */
#include "core/local/whisper.h"

#include "core/base/failure.h"
#include "core/local/product.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {
// At 16 kHz a window of 400 samples lasts 25 ms and a hop of 160 lasts 10 ms.
constexpr int RATE = 16000;
constexpr int FFT = 400;
constexpr int HOP = 160;
// The spectrum of a real signal is symmetric, so bins 0 to 200 of the 400 carry all of it.
constexpr int BINS = FFT / 2 + 1;
// Added to the variance in layer_norm(), so that a constant row is not divided by zero.
constexpr float EPS = 1e-5f;

// The size is checked before readAll(), so an oversized file is refused without being loaded. Text
// that does not parse gives a null document, which isObject() refuses as well.
QJsonObject read_json(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 10'000'000)
        throw Failure(QStringLiteral("model file %1: cannot be read").arg(path));
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        throw Failure(QStringLiteral("model file %1: not a JSON object").arg(path));
    return doc.object();
}

// A missing or non-numeric value becomes -1, which is below the low bound of each call here (0 or
// more) and so fails like a number out of range. A fraction such as 6.5 fails the floor test, so
// the cast at the end is exact.
int field(const QJsonObject& o, const char* name, int low, int high, const QString& path) {
    const double v = o.value(QLatin1String(name)).toDouble(-1);
    if (v < low || v > high || v != std::floor(v))
        throw Failure(QStringLiteral("model file %1: %2 is missing or out of range")
                          .arg(path, QLatin1String(name)));
    return static_cast<int>(v);
}

// The Slaney mel scale, as librosa and the model's feature extractor have it.
double hz_to_mel(double hz) {
    // Linear below 1000 Hz and logarithmic above. The branches meet at 1000 / (200 / 3) = 15 mel,
    // and 6400 Hz gives 15 + 27 = 42 mel.
    const double linear = hz / (200.0 / 3);
    return hz < 1000 ? linear : 15 + std::log(hz / 1000) / (std::log(6.4) / 27);
}
// The inverse of hz_to_mel, switching at the same point: 42 mel gives 1000 * 6.4 = 6400 Hz.
double mel_to_hz(double mel) {
    return mel < 15 ? mel * 200.0 / 3 : 1000 * std::exp((std::log(6.4) / 27) * (mel - 15));
}

// The exact GELU through erf, not the tanh approximation, whose results differ slightly.
void gelu(Whisper::Matrix& x) {
    x = x.unaryExpr(
        [](float v) { return 0.5f * v * (1.0f + std::erf(v * std::numbers::sqrt2_v<float> / 2)); });
}
} // namespace

// One transformer layer of either half. The cross-attention members (cross_norm, cq, ck, cv, cout)
// are filled for decoder layers only; in the encoder's they stay null with zero sizes. Weights are
// held as bare pointers, so copying a Layer copies no tensor.
struct Whisper::Layer {
    Norm attn_norm, cross_norm, final_norm;
    Linear q, k, v, out, cq, ck, cv, cout, fc1, fc2;
};

// The shape asked for has the outputs first, as the weights are stored. Without a bias, b is null
// and apply() hands it on as such; the key projections are built that way.
Whisper::Linear Whisper::linear(const QString& name, int out, int in, bool bias) const {
    return {m_weights->get(name + QStringLiteral(".weight"), {out, in}),
            bias ? m_weights->get(name + QStringLiteral(".bias"), {out}) : nullptr, out, in};
}

Whisper::Norm Whisper::norm(const QString& name) const {
    return {m_weights->get(name + QStringLiteral(".weight"), {m_dim}),
            m_weights->get(name + QStringLiteral(".bias"), {m_dim})};
}

// Maps each row of x from l.in to l.out columns. y is resized to fit, so callers reuse one scratch
// matrix for several shapes, but y must not be x itself: the result would be written over input
// still being read.
void Whisper::apply(const Linear& l, const Matrix& x, Matrix& y) {
    if (x.cols() != l.in)
        throw std::logic_error("Whisper::apply: the input does not fit the layer");
    y.resize(x.rows(), l.out);
    product::times_transposed(x.data(), static_cast<int>(x.rows()), l.in, l.w, l.out, l.b,
                              y.data());
}

// Works in place, one row at a time, with statistics over that row's columns only. Callers that
// still need the raw values for a residual sum copy them first.
void Whisper::layer_norm(const Norm& n, Matrix& x) {
    const Eigen::Map<const Eigen::RowVectorXf> g(n.g, x.cols()), b(n.b, x.cols());
    for (Eigen::Index r = 0; r < x.rows(); ++r) {
        auto row = x.row(r);
        const float mean = row.mean();
        row.array() -= mean;
        // The mean is already subtracted, so the squared norm over the column count is the
        // variance. This must stay below the subtraction.
        const float var = row.squaredNorm() / static_cast<float>(x.cols());
        row = (row / std::sqrt(var + EPS)).cwiseProduct(g) + b;
    }
}

// For each head, w gets a row per query and a column per key, and after the softmax it weighs the
// value rows. out must come in with q's row count and m_dim columns, as the heads write blocks
// into it without resizing. At least one key is needed, since an empty row has no maximum.
void Whisper::attend(const Matrix& q, const Matrix& keys, const Matrix& values, Matrix& out) const {
    const int hd = m_dim / m_heads;
    for (int head = 0; head < m_heads; ++head) {
        Matrix w = q.middleCols(head * hd, hd) * keys.middleCols(head * hd, hd).transpose();
        for (Eigen::Index r = 0; r < w.rows(); ++r) {
            auto row = w.row(r);
            // With the largest score subtracted, exp() yields at most 1 and cannot overflow. The
            // common factor cancels in the division by the sum.
            row = (row.array() - row.maxCoeff()).exp();
            row /= row.sum();
        }
        out.middleCols(head * hd, hd) = w * values.middleCols(head * hd, hd);
    }
}

// A pre-norm residual block: the MLP sees a normalised copy while x keeps the raw sum. h holds
// first the input and then the output, y the hidden rows of ffn columns between them, so apply()
// has distinct input and output each time.
void Whisper::feed_forward(const Layer& l, Matrix& x, Matrix& h, Matrix& y) {
    h = x;
    layer_norm(l.final_norm, h);
    apply(l.fc1, h, y);
    gelu(y);
    apply(l.fc2, y, h);
    x += h;
}

// The settings are read first because the tensor shapes asked of the weights and the sizes of the
// tables depend on them.
Whisper::Whisper(const QString& folder) {
    const QDir dir(folder);
    const QString config_path = dir.filePath(QStringLiteral("config.json"));
    const QJsonObject config = read_json(config_path);
    m_dim = field(config, "d_model", 8, 4096, config_path);
    m_heads = field(config, "encoder_attention_heads", 1, 64, config_path);
    // One head count serves both halves, and each head takes m_dim / m_heads columns, so the
    // counts must agree and divide m_dim: 384 columns with 6 heads give 64 each.
    if (field(config, "decoder_attention_heads", 1, 64, config_path) != m_heads || m_dim % m_heads)
        throw Failure(
            QStringLiteral("model file %1: the attention heads do not fit").arg(config_path));
    m_mels = field(config, "num_mel_bins", 8, 256, config_path);
    m_vocab = field(config, "vocab_size", 8, 1'000'000, config_path);
    m_positions = field(config, "max_source_positions", 1, 100'000, config_path);
    m_text_positions = field(config, "max_target_positions", 8, 100'000, config_path);
    const int layers_enc = field(config, "encoder_layers", 1, 64, config_path);
    const int layers_dec = field(config, "decoder_layers", 1, 64, config_path);
    const int ffn_enc = field(config, "encoder_ffn_dim", 1, 65536, config_path);
    const int ffn_dec = field(config, "decoder_ffn_dim", 1, 65536, config_path);

    const QString gen_path = dir.filePath(QStringLiteral("generation_config.json"));
    const QJsonObject gen = read_json(gen_path);
    // Token ids are held below m_vocab because they later index the logits and the embedding's
    // rows directly.
    m_tokens.end = field(gen, "eos_token_id", 0, m_vocab - 1, gen_path);
    m_tokens.start = field(gen, "decoder_start_token_id", 0, m_vocab - 1, gen_path);
    m_tokens.no_timestamps = field(gen, "no_timestamps_token_id", 0, m_vocab - 1, gen_path);
    // When lang_to_id is absent, toObject() gives an empty object and field() throws for the
    // missing entry.
    m_tokens.english = field(gen.value(QLatin1String("lang_to_id")).toObject(), "<|en|>", 0,
                             m_vocab - 1, gen_path);
    m_tokens.transcribe = field(gen.value(QLatin1String("task_to_id")).toObject(), "transcribe", 0,
                                m_vocab - 1, gen_path);
    for (const auto& [name, list] : {std::pair{"suppress_tokens", &m_tokens.suppress},
                                     std::pair{"begin_suppress_tokens", &m_tokens.begin_suppress}})
        for (const QJsonValue v : gen.value(QLatin1String(name)).toArray()) {
            // An entry that is not an integer becomes -1 and is refused. An absent list reads as
            // an empty array and suppresses nothing.
            const int t = v.toInt(-1);
            if (t < 0 || t >= m_vocab)
                throw Failure(QStringLiteral("model file %1: %2 holds a wrong token")
                                  .arg(gen_path, QLatin1String(name)));
            list->push_back(t);
        }

    // Kept as a member because the layers and the pointers below are bare pointers obtained from
    // it.
    m_weights = std::make_unique<SafeTensors>(dir.filePath(QStringLiteral("model.safetensors")));
    const QString e = QStringLiteral("model.encoder."), d = QStringLiteral("model.decoder.");
    // The shape is (output channel, input channel, tap); encode() lays out its columns in the same
    // order.
    m_conv1 = m_weights->get(e + QStringLiteral("conv1.weight"), {m_dim, m_mels, 3});
    m_conv1_b = m_weights->get(e + QStringLiteral("conv1.bias"), {m_dim});
    m_conv2 = m_weights->get(e + QStringLiteral("conv2.weight"), {m_dim, m_dim, 3});
    m_conv2_b = m_weights->get(e + QStringLiteral("conv2.bias"), {m_dim});
    m_positions_enc =
        m_weights->get(e + QStringLiteral("embed_positions.weight"), {m_positions, m_dim});
    m_positions_dec =
        m_weights->get(d + QStringLiteral("embed_positions.weight"), {m_text_positions, m_dim});
    // Used twice: decode() looks up the input token's row in it, and step() projects the output
    // onto it.
    m_embed = m_weights->get(d + QStringLiteral("embed_tokens.weight"), {m_vocab, m_dim});
    m_encoder_norm = norm(e + QStringLiteral("layer_norm"));
    m_decoder_norm = norm(d + QStringLiteral("layer_norm"));
    // What the encoder's and the decoder's layers share: self-attention and the MLP.
    const auto layer = [&](const QString& p, int ffn) {
        Layer l;
        l.attn_norm = norm(p + QStringLiteral("self_attn_layer_norm"));
        l.final_norm = norm(p + QStringLiteral("final_layer_norm"));
        l.q = linear(p + QStringLiteral("self_attn.q_proj"), m_dim, m_dim);
        l.k = linear(p + QStringLiteral("self_attn.k_proj"), m_dim, m_dim, false);
        l.v = linear(p + QStringLiteral("self_attn.v_proj"), m_dim, m_dim);
        l.out = linear(p + QStringLiteral("self_attn.out_proj"), m_dim, m_dim);
        l.fc1 = linear(p + QStringLiteral("fc1"), ffn, m_dim);
        l.fc2 = linear(p + QStringLiteral("fc2"), m_dim, ffn);
        return l;
    };
    for (int i = 0; i < layers_enc; ++i)
        m_encoder.push_back(layer(e + QStringLiteral("layers.%1.").arg(i), ffn_enc));
    for (int i = 0; i < layers_dec; ++i) {
        const QString p = d + QStringLiteral("layers.%1.").arg(i);
        // The decoder's layers add cross-attention over the encoder's output to the shared part.
        Layer l = layer(p, ffn_dec);
        l.cross_norm = norm(p + QStringLiteral("encoder_attn_layer_norm"));
        l.cq = linear(p + QStringLiteral("encoder_attn.q_proj"), m_dim, m_dim);
        l.ck = linear(p + QStringLiteral("encoder_attn.k_proj"), m_dim, m_dim, false);
        l.cv = linear(p + QStringLiteral("encoder_attn.v_proj"), m_dim, m_dim);
        l.cout = linear(p + QStringLiteral("encoder_attn.out_proj"), m_dim, m_dim);
        m_decoder.push_back(l);
    }

    // The feature extractor's periodic Hann window, its DFT and its mel filters.
    m_window.resize(FFT);
    // Dividing by FFT and not by FFT - 1 makes the window periodic: it is 0 at n = 0, peaks at 1
    // for n = 200 and would return to 0 only at n = 400.
    for (int n = 0; n < FFT; ++n)
        m_window[static_cast<std::size_t>(n)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / FFT));
    // The transform as a plain matrix, cosines in columns 0 to 200 and sines in 201 to 401, so one
    // product gives both parts for each frame. The sine's sign does not matter, as features()
    // squares it.
    m_dft.resize(FFT, 2 * BINS);
    for (int n = 0; n < FFT; ++n)
        for (int k = 0; k < BINS; ++k) {
            const double a = 2 * std::numbers::pi * k * n / FFT;
            m_dft(n, k) = static_cast<float>(std::cos(a));
            m_dft(n, BINS + k) = static_cast<float>(std::sin(a));
        }
    // The triangles overlap, so m_mels of them need m_mels + 2 edges, evenly spaced in mel from 0
    // to 8000 Hz. Filter m rises from edge m to m + 1 and falls to m + 2.
    std::vector<double> edges(static_cast<std::size_t>(m_mels + 2));
    const double top = hz_to_mel(RATE / 2.0);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(m_mels + 1));
    m_filters = Matrix::Zero(BINS, m_mels);
    for (int k = 0; k < BINS; ++k) {
        // Bin k lies at 8000 * k / 200 = 40 * k Hz.
        const double f = static_cast<double>(RATE) / 2 * k / (BINS - 1);
        for (int m = 0; m < m_mels; ++m) {
            const auto i = static_cast<std::size_t>(m);
            const double down = (f - edges[i]) / (edges[i + 1] - edges[i]);
            const double up = (edges[i + 2] - f) / (edges[i + 2] - edges[i + 1]);
            // The smaller slope draws the triangle and max() cuts it to zero outside its edges.
            // The factor 2 / width gives each triangle an area of 1, so the wide filters at high
            // frequencies do not outweigh the narrow ones.
            const double w = std::max(0.0, std::min(down, up)) * 2 / (edges[i + 2] - edges[i]);
            m_filters(k, m) = static_cast<float>(w);
        }
    }
}

// Defined here because Layer is incomplete in the header, and destroying the vectors of layers
// needs the whole type.
Whisper::~Whisper() = default;

// Gives seconds * 100 rows however many samples come in; samples from n on are not read. Frame f
// is centred on sample f * 160, which is why the signal is extended by half a window at both ends.
Whisper::Matrix Whisper::features(std::span<const float> samples, int seconds) const {
    const int n = seconds * RATE;
    const int frames = n / HOP;
    std::vector<float> padded(static_cast<std::size_t>(n + FFT), 0.0f);
    const auto at = [&](int i) { // the signal padded with silence to n, then reflected
        // Mirrors without repeating the edge sample: index -1 reads sample 1, and for n = 16000
        // index 16000 reads 2 * 15999 - 16000 = 15998.
        i = i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i);
        return static_cast<std::size_t>(i) < samples.size() ? samples[static_cast<std::size_t>(i)]
                                                            : 0.0f;
    };
    for (int i = 0; i < n + FFT; ++i)
        padded[static_cast<std::size_t>(i)] = at(i - FFT / 2);
    Matrix framed(frames, FFT);
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < FFT; ++i)
            framed(f, i) = padded[static_cast<std::size_t>(f * HOP + i)] *
                           m_window[static_cast<std::size_t>(i)];
    const Matrix spectrum = framed * m_dft;
    const Matrix power =
        spectrum.leftCols(BINS).array().square() + spectrum.rightCols(BINS).array().square();
    // The lower limit keeps log10 away from zero, so silence gives -10.
    Matrix mel = (power * m_filters).array().max(1e-10f).log10();
    // The floor lies 8 decades below the loudest value of the whole window, so one loud sound also
    // changes the quiet parts. With a maximum of 0, the values run from (-8 + 4) / 4 = -1 to 1.
    const float floor = mel.maxCoeff() - 8.0f;
    mel = (mel.array().max(floor) + 4.0f) / 4.0f;
    return mel;
}

// The encoder's output itself is not kept. Its projections for cross-attention do not change from
// token to token, so they are computed here once for each decoder layer.
Whisper::Heard Whisper::encode(const Matrix& features) const {
    const Eigen::Index frames = features.rows();
    // The stride of the second convolution halves the frames, rounding up: 500 give 250 rows and
    // 501 give 251. This must agree with out_rows in conv, where (501 - 1) / 2 + 1 is also 251.
    const Eigen::Index rows = (frames + 1) / 2;
    if (features.cols() != m_mels || rows > m_positions || frames < 2)
        throw Failure(
            QStringLiteral("whisper: %1 feature frames do not fit the model").arg(frames));
    // Two convolutions of width 3, the second with stride 2, as matrix products over
    // columns (input channel, tap) in the weights' own order.
    const auto conv = [&](const Matrix& in, const float* w, const float* b, int stride) {
        const Eigen::Index out_rows = (in.rows() - 1) / stride + 1;
        Matrix col = Matrix::Zero(out_rows, in.cols() * 3);
        for (Eigen::Index t = 0; t < out_rows; ++t)
            for (int k = 0; k < 3; ++k) {
                // One frame of padding on each side: at stride 2, row 3 reads frames 5, 6 and 7.
                // Taps outside the input are skipped and keep the zeros col was filled with.
                const Eigen::Index src = t * stride + k - 1;
                if (src < 0 || src >= in.rows())
                    continue;
                for (Eigen::Index c = 0; c < in.cols(); ++c)
                    col(t, c * 3 + k) = in(src, c);
            }
        Matrix y(out_rows, m_dim);
        product::times_transposed(col.data(), static_cast<int>(out_rows),
                                  static_cast<int>(col.cols()), w, m_dim, b, y.data());
        gelu(y);
        return y;
    };
    Matrix x = conv(conv(features, m_conv1, m_conv1_b, 1), m_conv2, m_conv2_b, 2);
    // Only the first rows of the position table are added, so a window shorter than the model's
    // longest is accepted.
    x += Eigen::Map<const Matrix>(m_positions_enc, m_positions, m_dim).topRows(rows);
    // Scaling the queries equals scaling the scores, which attend() leaves to its callers.
    const float scale = 1.0f / std::sqrt(static_cast<float>(m_dim / m_heads));
    // a is sized here because attend() does not resize it; the others get their shape from apply()
    // or by assignment.
    Matrix h, q, k, v, a(rows, m_dim), y;
    for (const Layer& l : m_encoder) {
        h = x;
        layer_norm(l.attn_norm, h);
        apply(l.q, h, q);
        q *= scale;
        apply(l.k, h, k);
        apply(l.v, h, v);
        attend(q, k, v, a);
        apply(l.out, a, y);
        x += y;
        feed_forward(l, x, h, y);
    }
    layer_norm(m_encoder_norm, x);
    Heard heard;
    for (const Layer& l : m_decoder) {
        heard.keys.emplace_back();
        heard.values.emplace_back();
        apply(l.ck, x, heard.keys.back());
        apply(l.cv, x, heard.values.back());
    }
    return heard;
}

// Gives each decoder layer a matrix of no rows but m_dim columns, since decode() indexes past by
// layer. A default-constructed Past has no layers and does not fit decode().
Whisper::Past Whisper::start() const {
    Past p;
    p.keys.assign(m_decoder.size(), Matrix(0, m_dim));
    p.values.assign(m_decoder.size(), Matrix(0, m_dim));
    return p;
}

// A token's logit is the dot product of its embedding with the decoder's output row. The result
// has m_vocab entries and is not normalised.
Whisper::Vector Whisper::step(int token, Past& past, const Heard& heard) const {
    const Matrix x = decode(token, past, heard);
    return Eigen::Map<const Matrix>(m_embed, m_vocab, m_dim) * x.transpose();
}

// Only the rows added to past matter here; the output row is dropped.
void Whisper::feed(int token, Past& past, const Heard& heard) const {
    decode(token, past, heard);
}

// Only the new token is computed; earlier ones take part through the keys and values kept in past.
// No causal mask is needed, as past holds no later tokens. heard must come from the same model,
// being indexed by decoder layer too.
Whisper::Matrix Whisper::decode(int token, Past& past, const Heard& heard) const {
    // past.length is the new token's position and so a row of the position table. The check comes
    // before past is touched, so a refused token leaves it unchanged.
    if (token < 0 || token >= m_vocab || past.length >= m_text_positions)
        throw Failure(QStringLiteral("whisper: token %1 at %2 does not fit the model")
                          .arg(token)
                          .arg(past.length));
    Matrix x = Eigen::Map<const Matrix>(m_embed, m_vocab, m_dim).row(token) +
               Eigen::Map<const Matrix>(m_positions_dec, m_text_positions, m_dim).row(past.length);
    const float scale = 1.0f / std::sqrt(static_cast<float>(m_dim / m_heads));
    Matrix h, q, k, v, a(1, m_dim), y;
    for (std::size_t i = 0; i < m_decoder.size(); ++i) {
        const Layer& l = m_decoder[i];
        h = x;
        layer_norm(l.attn_norm, h);
        apply(l.q, h, q);
        q *= scale;
        apply(l.k, h, k);
        apply(l.v, h, v);
        Matrix& keys = past.keys[i];
        Matrix& values = past.values[i];
        // conservativeResize keeps the earlier rows, which a plain resize would not promise. The
        // new row must be in before attend(), so that the token attends to itself and the first
        // token has a key at all.
        keys.conservativeResize(keys.rows() + 1, m_dim);
        values.conservativeResize(values.rows() + 1, m_dim);
        keys.bottomRows(1) = k;
        values.bottomRows(1) = v;
        attend(q, keys, values, a);
        apply(l.out, a, y);
        x += y;
        h = x;
        layer_norm(l.cross_norm, h);
        apply(l.cq, h, q);
        q *= scale;
        // The keys and values over the sound are ready from encode(), so only the query is
        // projected here.
        attend(q, heard.keys[i], heard.values[i], a);
        apply(l.cout, a, y);
        x += y;
        feed_forward(l, x, h, y);
    }
    // Raised after each layer has added its row, so length equals the row count of the matrices in
    // past.
    ++past.length;
    layer_norm(m_decoder_norm, x);
    return x;
}
