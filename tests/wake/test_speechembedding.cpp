// The speech-embedding front end's arithmetic against the training code's
// (training/make_frontend_reference.py), its weights files, and the detector on its
// embeddings.
#include "core/base/failure.h"
#include "core/listening/kwsnet.h"
#include "core/listening/speechembedding.h"
#include "core/listening/wake.h"
#include "core/listening/wakeengine.h"
#include "sounds.h"
#include "testdir.h"
#include "testservices.h"
#include "weightsfixtures.h"

#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace {
const QString FIXTURES = QStringLiteral(VOCADECK_FIXTURE_DIR "/wake/");
// Random weights, the published layers with fewer channels; with a noise floor of -81 dBFS.
const QString FRONT = FIXTURES + QStringLiteral("frontend.emb");
const QString NO_FLOOR = FIXTURES + QStringLiteral("frontend-nofloor.emb");
// A small random detector on FRONT's embeddings.
const QString DETECTOR = FIXTURES + QStringLiteral("reference-embedding.kws");
// Agreement with PyTorch: within this fraction of the sound's largest embedding value.
constexpr float TOLERANCE = 1e-4f;

using Embeddings = std::vector<SpeechEmbedding::Vector>;
using weightsfixtures::contents;
using weightsfixtures::edited;

std::vector<std::int16_t> dither(std::size_t n) { // as make_frontend_reference.py's
    std::vector<std::int16_t> out(n);
    std::uint32_t state = 12345;
    for (std::int16_t& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>((state >> 16) % 5) - 2);
    }
    return out;
}

std::vector<std::int16_t> sound(const QString& name) {
    if (name == QLatin1String("zeros"))
        return sounds::silence(1.0);
    if (name == QLatin1String("dither"))
        return dither(16000);
    std::vector<std::int16_t> s = sounds::word(QStringLiteral("nextslideplease"));
    sounds::append(s, sounds::silence(0.5));
    return s;
}

// What frontend.py gave, by sound.
std::map<QString, Embeddings> reference(const QString& weights) {
    std::map<QString, Embeddings> out;
    QString path = weights;
    path.replace(QStringLiteral(".emb"), QStringLiteral(".embeddings"));
    for (const QByteArray& line : contents(path).split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() != SpeechEmbedding::SIZE + 1)
            continue;
        SpeechEmbedding::Vector e{};
        for (int c = 0; c < SpeechEmbedding::SIZE; ++c)
            e[static_cast<std::size_t>(c)] = f[c + 1].toFloat();
        out[QString::fromLatin1(f[0])].push_back(e);
    }
    return out;
}

// The sound in pieces of every size, as microphones and files give it.
template <class Net, class Out> void feed(Net& net, const std::vector<std::int16_t>& s, Out* out) {
    const std::size_t pieces[] = {1, 1279, 1280, 3000, 7, 640};
    std::size_t at = 0;
    for (int i = 0; at < s.size(); ++i) {
        const std::size_t n = std::min(pieces[i % 6], s.size() - at);
        net.push(std::span(s).subspan(at, n), out);
        at += n;
    }
}

float largest(const Embeddings& rows) {
    float m = 0;
    for (const SpeechEmbedding::Vector& e : rows)
        for (const float v : e)
            m = std::max(m, std::abs(v));
    return m;
}

// The first place where `got` and `expected` differ by more than the tolerance, or empty.
QString mismatch(const Embeddings& got, const Embeddings& expected) {
    if (got.size() != expected.size())
        return QStringLiteral("%1 embeddings, expected %2").arg(got.size()).arg(expected.size());
    const float tolerance = TOLERANCE * largest(expected);
    for (std::size_t r = 0; r < got.size(); ++r)
        for (std::size_t c = 0; c < SpeechEmbedding::SIZE; ++c)
            if (!(std::abs(got[r][c] - expected[r][c]) <= tolerance))
                return QStringLiteral("embedding %1 value %2: %3, expected %4")
                    .arg(r)
                    .arg(c)
                    .arg(got[r][c])
                    .arg(expected[r][c]);
    return {};
}

// Where each convolution's data start in a front end's file, and how many floats they hold.
std::vector<std::pair<qsizetype, qsizetype>> conv_data(const QByteArray& weights) {
    const qsizetype end = weights.indexOf("\nend\n") + 5;
    qsizetype at = end + 32 * 257 * 4; // after the melbank
    std::vector<std::pair<qsizetype, qsizetype>> out;
    for (const QByteArray& line : weights.left(end).split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 7 && f[0] == "layer" && f[1] == "conv") {
            const qsizetype n =
                f[3].toLongLong() * (f[2].toLongLong() * f[4].toLongLong() * f[5].toLongLong() + 1);
            out.emplace_back(at, n);
            at += n * 4;
        }
    }
    return out;
}

void expect_failure(const QByteArray& content, const QString& name, const QString& fault,
                    bool detector) {
    TestDir dir;
    const QString path = dir.file(name);
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    if (detector) // beside it, the front end it names
        QVERIFY(QFile::copy(FRONT, dir.file(QStringLiteral("frontend.emb"))));
    try {
        if (detector)
            KwsNet net(path);
        else
            SpeechEmbedding front(path);
        QFAIL("the weights were accepted");
    } catch (const Failure& f) {
        const QString message = QString::fromUtf8(f.what());
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(message.contains(fault), qPrintable(message));
    }
}
} // namespace

class TestSpeechEmbedding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Frame for frame what frontend.py gives, streaming and over the whole window, and the
    // same again after reset(): silence heard for ever before the first sample.
    void embeddings_match_the_training_code_data() {
        QTest::addColumn<QString>("weights");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<bool>("whole_window");
        for (const QString& w : {FRONT, NO_FLOOR})
            for (const char* s : {"zeros", "dither", "speech"})
                for (const bool whole : {false, true})
                    QTest::addRow("%s, %s, %s", qPrintable(QFileInfo(w).fileName()), s,
                                  whole ? "whole window" : "streaming")
                        << w << QString::fromLatin1(s) << whole;
    }
    void embeddings_match_the_training_code() {
        QFETCH(QString, weights);
        QFETCH(QString, sound);
        QFETCH(bool, whole_window);
        const Embeddings expected = reference(weights)[sound];
        QVERIFY(expected.size() >= 12);
        SpeechEmbedding front(weights, whole_window ? SpeechEmbedding::Compute::whole_window
                                                    : SpeechEmbedding::Compute::streaming);
        QCOMPARE(front.hop(), 1280);
        QCOMPARE(front.sample_rate(), 16000);
        QCOMPARE(front.licence(), QStringLiteral("none: test data"));
        QVERIFY(mismatch({front.silence()}, {reference(weights)[QStringLiteral("zeros")][0]})
                    .isEmpty());
        for (int pass = 0; pass < 2; ++pass) {
            Embeddings got;
            feed(front, ::sound(sound), &got);
            const QString wrong = mismatch(got, expected);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            front.reset();
        }
    }

    // Each layer shapes the embeddings beyond the tolerance, so that the comparison above
    // sees any one layer computed wrongly.
    void every_layer_counts_data() {
        QTest::addColumn<int>("layer");
        const std::size_t convs = conv_data(contents(FRONT)).size();
        QCOMPARE(convs, std::size_t(20));
        for (int i = 0; i < static_cast<int>(convs); ++i)
            QTest::addRow("convolution %d", i + 1) << i;
    }
    void every_layer_counts() {
        QFETCH(int, layer);
        QByteArray weights = contents(FRONT);
        const auto [at, n] = conv_data(weights)[static_cast<std::size_t>(layer)];
        for (qsizetype i = 0; i < n; ++i) { // every weight and bias a tenth larger
            float v;
            std::memcpy(&v, weights.constData() + at + 4 * i, 4);
            v *= 1.1f;
            std::memcpy(weights.data() + at + 4 * i, &v, 4);
        }
        TestDir dir;
        const QString path = dir.file(QStringLiteral("changed.emb"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(weights);
        f.close();
        SpeechEmbedding front(path);
        Embeddings got;
        feed(front, sound(QStringLiteral("speech")), &got);
        QVERIFY(!mismatch(got, reference(FRONT)[QStringLiteral("speech")]).isEmpty());
    }

    void bad_weights_fail_naming_the_file_data() {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QString>("fault");
        const QByteArray good = contents(FRONT);
        QVERIFY(!good.isEmpty());
        QTest::newRow("missing") << QByteArray() << QStringLiteral("missing");
        QTest::newRow("a detector's weights")
            << contents(DETECTOR) << QStringLiteral("not a speech embedding weights file");
        QTest::newRow("newer format")
            << edited(good, "vocadeck-speech-embedding 1", "vocadeck-speech-embedding 2")
            << QStringLiteral("format version 2");
        QTest::newRow("no end of header")
            << edited(good, "\nend\n", "\nfin\n") << QStringLiteral("no \"end\" line");
        QTest::newRow("cut short")
            << good.left(good.size() - 10) << QStringLiteral("the data ends inside a layer's bias");
        QTest::newRow("bytes left over")
            << good + QByteArrayLiteral("junk") << QStringLiteral("4 bytes follow");
        QTest::newRow("layers that do not fit")
            << edited(good, "layer conv 4 6 1 3", "layer conv 5 6 1 3")
            << QStringLiteral("layer 5 does not fit");
        QTest::newRow("unknown activation")
            << edited(good, "3 3 leaky", "3 3 relu6") << QStringLiteral("unknown activation");
        QTest::newRow("pools that miss the chunk")
            << edited(good, "layer pool 2 2", "layer pool 1 2")
            << QStringLiteral("pool time by 4, not by the 8 frames");
        QTest::newRow("a pool across the bands") << edited(good, "layer pool 2 2", "layer pool 2 3")
                                                 << QStringLiteral("pools 32 bands by 3");
        QTest::newRow("not 96 values")
            << edited(good, "layer conv 8 96 3 1 none", "layer conv 8 95 3 1 none")
            << QStringLiteral("giving 96 values");
        QTest::newRow("melbank of another size")
            << edited(good, "tensor melbank 32 257", "tensor melbank 32 256")
            << QStringLiteral("expected the tensor melbank 32 257");
        QTest::newRow("no chunk") << edited(good, "chunk 1280 480", "")
                                  << QStringLiteral("lacks the mel or chunk lines");
        QTest::newRow("a floor that is not a level")
            << edited(good, "floor -81", "floor quiet") << QStringLiteral("noise floor");
        QByteArray nan = good;
        const float not_a_number = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(nan.data() + nan.size() - 40, &not_a_number, sizeof not_a_number);
        QTest::newRow("a weight that is not a number")
            << nan << QStringLiteral("not a finite number");
    }
    void bad_weights_fail_naming_the_file() {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        expect_failure(content, QStringLiteral("frontend.emb"), fault, false);
    }

    // The detector on embeddings: its scores are PyTorch's, frame for frame, from the state
    // of silence heard for ever, again after reset().
    void detector_scores_match_the_training_code() {
        KwsNet net(DETECTOR);
        QCOMPARE(net.hop(), 1280);
        QCOMPARE(net.sample_rate(), 16000);
        QCOMPARE(net.recipe(), QStringLiteral("reference-embedding"));
        QString scores = DETECTOR;
        scores.replace(QStringLiteral(".kws"), QStringLiteral(".scores"));
        const std::vector<std::vector<float>> expected = weightsfixtures::rows(scores);
        QVERIFY(expected.size() >= 20);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::vector<float>> got;
            feed(net, sound(QStringLiteral("speech")), &got);
            QCOMPARE(got.size(), expected.size());
            const QString mismatch = weightsfixtures::score_mismatch(got, expected, 4, 2e-4f);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            net.reset();
        }
    }

    void bad_detector_weights_fail_naming_the_file_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("fault");
        const QByteArray good = contents(DETECTOR);
        QVERIFY(!good.isEmpty());
        QTest::newRow("a front end elsewhere")
            << edited(good, "features embedding frontend.emb", "features embedding ../frontend.emb")
            << QStringLiteral("must be a file name beside it");
        QTest::newRow("no front end")
            << edited(good, "features embedding frontend.emb", "features embedding absent.emb")
            << QStringLiteral("absent.emb: missing");
        QTest::newRow("normalisation of another width")
            << edited(good, "tensor mean 96", "tensor mean 95")
            << QStringLiteral("expected the tensors mean 96, scale 96");
        QTest::newRow("layers that do not fit")
            << edited(good, "layer conv 96 8 3 1", "layer conv 95 8 3 1")
            << QStringLiteral("layer 1 does not fit");
    }
    void bad_detector_weights_fail_naming_the_file() {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        expect_failure(content, QStringLiteral("commands.kws"), fault, true);
    }

    // The engine runs a keyword set whose detector reads embeddings: nothing reaches the
    // shipped score of 0.9 with the random detector, and at a score any row reaches, the
    // first embedding fires one word, which then waits for its score to fall, for ever.
    void the_engine_runs_on_embeddings_data() {
        QTest::addColumn<QByteArray>("score");
        QTest::addColumn<int>("keys");
        QTest::newRow("shipped score") << QByteArray("0.9") << 0;
        QTest::newRow("any score") << QByteArray("0.001") << 1;
    }
    void the_engine_runs_on_embeddings() {
        QFETCH(QByteArray, score);
        QFETCH(int, keys);
        TestDir dir;
        QVERIFY(QFile::copy(DETECTOR, dir.file(QStringLiteral("reference-embedding.kws"))));
        QVERIFY(QFile::copy(FRONT, dir.file(QStringLiteral("frontend.emb"))));
        QStringList files;
        for (const QString& path : wake::keyword_files(test_services(), QStringLiteral("mac"))) {
            QByteArray text;
            for (const QByteArray& line : contents(path).split('\n'))
                if (!line.startsWith("detector") && !line.startsWith("score"))
                    text += line + '\n';
            text += "detector learned reference-embedding.kws\nscore " + score + '\n';
            files.append(dir.file(QFileInfo(path).fileName()));
            QFile f(files.back());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        WakeEngine engine(files);
        const std::vector<std::int16_t> s = sound(QStringLiteral("speech"));
        const auto n = static_cast<std::size_t>(engine.frame_length());
        int fired = 0;
        for (std::size_t at = 0; at + n <= s.size(); at += n)
            if (const int index = engine.process(std::span(s).subspan(at, n)); index != -1)
                ++fired;
        QCOMPARE(fired, keys);
    }

    // A broken front end fails naming its own file as well as the detector's.
    void a_broken_front_end_is_named() {
        TestDir dir;
        const QString front = dir.file(QStringLiteral("frontend.emb"));
        QFile f(front);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents(FRONT).left(100));
        f.close();
        const QString path = dir.file(QStringLiteral("commands.kws"));
        QVERIFY(QFile::copy(DETECTOR, path));
        try {
            KwsNet net(path);
            QFAIL("the weights were accepted");
        } catch (const Failure& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(path) && message.contains(front), qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(TestSpeechEmbedding)
#include "test_speechembedding.moc"
