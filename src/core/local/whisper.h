#pragma once

#include "core/local/safetensors.h"

#include <Eigen/Core>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Whisper (a speech recogniser trained on a very large amount of real speech), read from
// a model hub's folder (config.json, generation_config.json, model.safetensors) and run
// in Eigen: its log-mel features, the encoder over a few seconds, and the decoder one
// token at a time. Only what checking a few words needs: no beam search, no timestamps.
class Whisper {
public:
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using Vector = Eigen::VectorXf;

    // The special tokens of an English transcript.
    struct Tokens {
        int end = 0;     // <|endoftext|>
        int start = 0;   // <|startoftranscript|>
        int english = 0; // <|en|>
        int transcribe = 0;
        int no_timestamps = 0;
        std::vector<int> suppress, begin_suppress;
    };

    // What the encoder heard, as every decoder layer's keys and values over it.
    struct Heard {
        std::vector<Matrix> keys, values;
    };
    // The decoder's past: every layer's keys and values of the tokens so far. Copied to
    // try several continuations from one point.
    struct Past {
        std::vector<Matrix> keys, values;
        int length = 0;
    };

    explicit Whisper(const QString& folder); // throws Failure
    ~Whisper();

    const Tokens& tokens() const { return m_tokens; }

    // Log-mel features of 16 kHz samples in [-1, 1], padded with silence to `seconds`
    // (100 frames a second), as the model's own feature extractor makes them.
    Matrix features(std::span<const float> samples, int seconds) const;
    Heard encode(const Matrix& features) const;
    Past start() const;
    // Feeds one token; answers the logits of the next one.
    Vector step(int token, Past& past, const Heard& heard) const;
    // The same without the logits, whose projection onto the whole vocabulary is most of
    // a step's time: for tokens given, such as the prompt.
    void feed(int token, Past& past, const Heard& heard) const;

private:
    // One token through the decoder's layers: its output before the projection.
    Matrix decode(int token, Past& past, const Heard& heard) const;

    struct Layer;
    struct Linear {
        const float* w = nullptr; // (out, in)
        const float* b = nullptr;
        int out = 0, in = 0;
    };
    Linear linear(const QString& name, int out, int in, bool bias = true) const;
    static void apply(const Linear& l, const Matrix& x, Matrix& y);
    // Every head's attention of the queries q (already scaled) over keys and values.
    void attend(const Matrix& q, const Matrix& keys, const Matrix& values, Matrix& out) const;
    // The layer's MLP with its norm, added to x; h and y are scratch.
    static void feed_forward(const Layer& l, Matrix& x, Matrix& h, Matrix& y);

    std::unique_ptr<SafeTensors> m_weights;
    int m_dim = 0, m_heads = 0, m_mels = 0, m_vocab = 0, m_positions = 0, m_text_positions = 0;
    Tokens m_tokens;
    Matrix m_filters; // (201, mels)
    Matrix m_dft;     // (400, 2 * 201): cos and sin
    std::vector<float> m_window;
    std::vector<Layer> m_encoder, m_decoder;
    struct Norm {
        const float* g = nullptr;
        const float* b = nullptr;
    };
    Norm m_encoder_norm, m_decoder_norm;
    const float *m_conv1 = nullptr, *m_conv1_b = nullptr, *m_conv2 = nullptr, *m_conv2_b = nullptr;
    const float *m_positions_enc = nullptr, *m_positions_dec = nullptr, *m_embed = nullptr;

    Norm norm(const QString& name) const;
    static void layer_norm(const Norm& n, Matrix& x);
};
