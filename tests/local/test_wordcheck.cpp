// The word check's recogniser ported to Eigen, against what transformers computes from the
// same small random model (tests/fixtures/whisper, made by training/make_whisper_fixture.py):
// the features, the logits through every layer, the words' tokens and their scores; and
// model folders that are damaged or hostile.
#include "core/base/failure.h"
#include "core/local/bpe.h"
#include "core/local/whisper.h"
#include "core/local/wordcheck.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cmath>

namespace {
const QString FIXTURE = QStringLiteral(VOCADECK_FIXTURE_DIR "/whisper");

// An unreadable file or broken JSON both give an empty object, which initTestCase turns into a
// failure before any other test uses it.
QJsonObject reference() {
    QFile f(FIXTURE + QStringLiteral("/reference.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Raw 16-bit samples in the machine's own byte order, with no header. The division drops an odd
// last byte, so the copy never reads past the buffer.
std::vector<std::int16_t> sound() {
    QFile f(FIXTURE + QStringLiteral("/sound.raw"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    std::vector<std::int16_t> s(static_cast<std::size_t>(b.size() / 2));
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// Brings samples into -1 to just under 1: -32768 becomes -1, 16384 becomes 0.5.
std::vector<float> scaled(const std::vector<std::int16_t>& s) {
    std::vector<float> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<float>(s[i]) / 32768.0f;
    return out;
}

// The order matters: a word's place here is the index that the variants, the scores and the
// check's answers go by.
std::array<QString, 3> words(const QJsonObject& ref) {
    const QJsonArray w = ref.value(QLatin1String("words")).toArray();
    return {w.at(0).toString(), w.at(1).toString(), w.at(2).toString()};
}

// Absolute near zero and relative for large values: with a tolerance of 1e-3, a wanted 0 allows
// 0.001 and a wanted -9 allows 0.01. A NaN compares false and so fails.
bool near(double got, double want, double tolerance) {
    return std::abs(got - want) <= tolerance * (1 + std::abs(want));
}
} // namespace

// The tests climb the pipeline in the order Qt Test runs them: features, then logits computed from
// features, then tokens, then scores that need all of these. The first one to fail is therefore
// the best place to start looking. The reference is read again in each test, so none depends on
// what another left behind.
class TestWordCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them all if it fails, so a missing or
    // outdated fixture shows up here and not as a string of wrong numbers.
    void initTestCase() {
        QVERIFY(!reference().isEmpty());
        // The fixture was computed over the window the check encodes.
        QCOMPARE(reference().value(QLatin1String("window_s")).toInt(), WordCheck::WINDOW_S);
    }

    // The log-mel features of the sound padded to the window, within 1e-4.
    void features() {
        const QJsonObject ref = reference();
        const Whisper model(FIXTURE);
        const Whisper::Matrix f =
            model.features(scaled(sound()), ref.value(QLatin1String("window_s")).toInt());
        // A hundred rows per second of window, one for each 10 ms, however short the sound itself
        // is.
        QCOMPARE(f.rows(), ref.value(QLatin1String("window_s")).toInt() * 100);
        QCOMPARE(f.cols(), 80);
        const QJsonArray rows = ref.value(QLatin1String("feature_rows")).toArray();
        const QJsonArray values = ref.value(QLatin1String("features")).toArray();
        // The reference holds only some rows in full; feature_rows gives the row of the matrix
        // that each entry of features belongs to. The rows left out are covered by the sum below.
        for (qsizetype i = 0; i < rows.size(); ++i)
            for (int c = 0; c < 80; ++c) {
                const double want = values.at(i).toArray().at(c).toDouble();
                const double got = f(rows.at(i).toInt(), c);
                QVERIFY2(std::abs(got - want) < 1e-4,
                         qPrintable(QStringLiteral("row %1 band %2: %3, not %4")
                                        .arg(rows.at(i).toInt())
                                        .arg(c)
                                        .arg(got)
                                        .arg(want)));
            }
        // Summed in double, because rounding while adding up this many floats could use up the
        // 1e-5 tolerance.
        QVERIFY(near(f.cast<double>().sum(), ref.value(QLatin1String("features_sum")).toDouble(),
                     1e-5));
    }

    // The logits after the transcript's prompt: every layer of the encoder and the
    // decoder, the cross attention and the decoder's cache.
    void logits() {
        const QJsonObject ref = reference();
        const Whisper model(FIXTURE);
        const Whisper::Heard heard =
            model.encode(model.features(scaled(sound()), WordCheck::WINDOW_S));
        Whisper::Past past = model.start();
        const Whisper::Tokens& t = model.tokens();
        Whisper::Vector logits;
        // The tokens must go in one by one in this order, since each step builds on what the
        // earlier ones left in past. Only the logits after the fourth are kept, and those are what
        // the reference holds.
        for (const int token : {t.start, t.english, t.transcribe, t.no_timestamps})
            logits = model.step(token, past, heard);
        const QJsonArray want = ref.value(QLatin1String("first_logits")).toArray();
        // The sizes are compared first, so that a shorter or longer vocabulary is reported as
        // such.
        QCOMPARE(logits.size(), want.size());
        for (Eigen::Index i = 0; i < logits.size(); ++i)
            QVERIFY2(near(logits[i], want.at(i).toDouble(), 1e-3),
                     qPrintable(QStringLiteral("token %1: %2, not %3")
                                    .arg(i)
                                    .arg(logits[i])
                                    .arg(want.at(i).toDouble())));
    }

    // Each word, written after a blank, lower-case and capitalised, as GPT-2's BPE splits it.
    void tokens() {
        const QJsonObject ref = reference();
        const Bpe bpe(FIXTURE + QStringLiteral("/vocab.json"),
                      FIXTURE + QStringLiteral("/merges.txt"));
        const std::array<QString, 3> w = words(ref);
        const QJsonArray variants = ref.value(QLatin1String("variants")).toArray();
        // The reference is nested as word, then spelling, then token ids, and the spellings must
        // stay in the order of texts: plain first, capitalised second.
        for (std::size_t i = 0; i < 3; ++i) {
            QString capital = w[i];
            // Only the first letter changes, so "go back" gives " go back" and " Go back". The
            // word must not be empty, as its first character is written to.
            capital[0] = capital[0].toUpper();
            const QStringList texts{QLatin1Char(' ') + w[i], QLatin1Char(' ') + capital};
            for (qsizetype v = 0; v < texts.size(); ++v) {
                std::vector<int> want;
                for (const QJsonValue id :
                     variants.at(static_cast<qsizetype>(i)).toArray().at(v).toArray())
                    want.push_back(id.toInt());
                QCOMPARE(bpe.encode(texts[v]), want);
            }
        }
    }

    // The words' scores: the transcript's greedy start and the word from each point of it.
    void scores() {
        const QJsonObject ref = reference();
        const WordCheck check(FIXTURE, words(ref));
        const QJsonArray want = ref.value(QLatin1String("scores")).toArray();
        const std::vector<std::int16_t> s = sound();
        for (int w = 0; w < 3; ++w)
            QVERIFY2(near(check.score(s, w), want.at(w).toDouble(), 1e-3),
                     qPrintable(QStringLiteral("word %1: %2, not %3")
                                    .arg(w)
                                    .arg(check.score(s, w))
                                    .arg(want.at(w).toDouble())));
        // The random model hears none of the words; the check that stops early agrees.
        for (int w = 0; w < 3; ++w) {
            // The yes-or-no answer has to match the full score held against the threshold,
            // whichever way the word falls.
            QCOMPARE(check.heard(s, w), check.score(s, w) >= WordCheck::THRESHOLD);
            // A single candidate with its own floor. The answer is the word's index and not its
            // place among the candidates: for w = 2 it is 2 or -1, never 0.
            QCOMPARE(check.which(s, std::array{w}, std::array{WordCheck::THRESHOLD},
                                 WordCheck::POSITIONS),
                     check.heard(s, w) ? w : -1);
        }
        // All three words compete here, each with the floor at the same place in the second array,
        // and none reaches -2.
        QCOMPARE(
            check.which(s, std::array{0, 1, 2}, std::array{-2.0, -2.0, -2.0}, WordCheck::POSITIONS),
            -1);
    }

    // A damaged or hostile model folder fails with a message naming the file; nothing is
    // read outside the file.
    void bad_folders_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("change"); // how the file is damaged
        // A piece of the expected error text, looked for anywhere in the message.
        QTest::addColumn<QString>("message");
        QTest::newRow("weights cut short")
            << "model.safetensors" << QByteArray("cut") << "model weights";
        QTest::newRow("header longer than the file")
            << "model.safetensors" << QByteArray("header") << "header's length";
        QTest::newRow("a tensor out of place")
            << "model.safetensors" << QByteArray("offset") << "outside the file";
        QTest::newRow("half floats") << "model.safetensors" << QByteArray("dtype") << "not float32";
        QTest::newRow("no weights")
            << "model.safetensors" << QByteArray("remove") << "model weights";
        // The config then claims a width of 32 while the weights are still those of a model 16
        // wide.
        QTest::newRow("another width") << "config.json" << QByteArray("width") << "another shape";
        QTest::newRow("config not JSON")
            << "config.json" << QByteArray("garbage") << "not a JSON object";
        QTest::newRow("a token out of range")
            << "generation_config.json" << QByteArray("token") << "out of range";
        QTest::newRow("no vocabulary") << "vocab.json" << QByteArray("remove") << "cannot be read";
    }
    void bad_folders() {
        QFETCH(QString, file);
        QFETCH(QByteArray, change);
        QFETCH(QString, message);
        // Each row damages its own copy, which is deleted with the directory, so the fixture stays
        // whole for the other tests.
        QTemporaryDir dir;
        for (const QString& name : QDir(FIXTURE).entryList(QDir::Files))
            QVERIFY(QFile::copy(FIXTURE + QLatin1Char('/') + name, dir.filePath(name)));
        const QString path = dir.filePath(file);
        QFile f(path);
        // QFile::copy carries the permissions over, so a copy of a read-only fixture could not be
        // opened for writing without this.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        // Each branch makes one kind of damage. "remove" matches none of them: its bytes are
        // written back as they were and the file is deleted afterwards. The "token" branch puts
        // digits in front of the old value, so an id of 7 would become 99997. A replace that finds
        // nothing leaves the folder whole, and the test then fails because the model loads.
        if (change == "cut")
            bytes.chop(bytes.size() / 2);
        else if (change == "header")
            bytes[0] = '\xff', bytes[1] = '\xff', bytes[2] = '\xff';
        else if (change == "offset")
            bytes.replace("\"data_offsets\":[0,",
                          "\"data_offsets\":[9,"); // same length: the header stays whole
        else if (change == "dtype")
            bytes.replace("\"F32\"", "\"F16\"");
        else if (change == "width")
            bytes.replace("\"d_model\": 16", "\"d_model\": 32");
        else if (change == "garbage")
            bytes = "[1, 2";
        else if (change == "token")
            bytes.replace("\"eos_token_id\": ", "\"eos_token_id\": 9999");
        // Truncating matters for the changes that shorten the file; otherwise the old tail would
        // remain after the new bytes.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        if (change == "remove")
            QVERIFY(QFile::remove(path));
        // The constructor itself has to throw, as nothing is asked of the check afterwards. Only
        // Failure counts as the right answer; another kind of exception is not caught here.
        try {
            const WordCheck check(dir.path(), {QStringLiteral("forward"), QStringLiteral("go back"),
                                               QStringLiteral("that's all")});
            QFAIL("the damaged folder was read");
        } catch (const Failure& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }
};

// Runs without a GUI application. The moc file has to be included after the class, because it
// defines the meta-object code for a Q_OBJECT class declared in this source file.
QTEST_GUILESS_MAIN(TestWordCheck)
#include "test_wordcheck.moc"
