// The learned detector's arithmetic against the training code's, and its weights files.
#include "core/base/failure.h"
#include "core/listening/kwsnet.h"
#include "sounds.h"
#include "testdir.h"
#include "weightsfixtures.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
const QString FIXTURES = QStringLiteral(VOCADECK_FIXTURE_DIR "/wake/");
const QString REFERENCE = FIXTURES + QStringLiteral("reference.kws");
// Two networks of other widths side by side, its layers stored as blocks (training/join.py).
const QString JOINED = FIXTURES + QStringLiteral("reference-joined.kws");

// The scores PyTorch gave the same network for next.raw (training/make_reference.py).
std::vector<std::vector<float>> reference_scores(const QString& weights) {
    QString path = weights;
    path.replace(QStringLiteral(".kws"), QStringLiteral(".scores"));
    return weightsfixtures::rows(path);
}
using weightsfixtures::contents;
using weightsfixtures::edited;
} // namespace

class TestKwsNet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The sound arrives in pieces of every size, as microphones and files give it: the
    // scores must be the network's, frame for frame, and the same again after reset().
    void scores_match_the_training_code_data() {
        QTest::addColumn<QString>("weights");
        QTest::newRow("one network") << REFERENCE;
        QTest::newRow("two joined") << JOINED;
    }
    void scores_match_the_training_code() {
        QFETCH(QString, weights);
        KwsNet net(weights);
        QCOMPARE(net.labels(),
                 (QStringList{QStringLiteral("other"), QStringLiteral("next"),
                              QStringLiteral("previous"), QStringLiteral("thankyou")}));
        QCOMPARE(net.hop(), 256);
        QCOMPARE(net.recipe(), QStringLiteral("reference"));
        const std::vector<std::int16_t> sound = sounds::word(QStringLiteral("next"));
        const std::vector<std::vector<float>> expected = reference_scores(weights);
        QVERIFY(expected.size() > 20);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::vector<float>> got;
            const std::size_t pieces[] = {1, 255, 512, 1000, 3};
            std::size_t at = 0;
            for (int i = 0; at < sound.size(); ++i) {
                const std::size_t n = std::min(pieces[i % 5], sound.size() - at);
                net.push(std::span(sound).subspan(at, n), &got);
                at += n;
            }
            QCOMPARE(got.size(), expected.size());
            const QString mismatch = weightsfixtures::score_mismatch(got, expected, 4, 2e-4f);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            net.reset();
        }
    }

    void bad_weights_fail_naming_the_file_data() {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QString>("fault");
        const QByteArray good = contents(REFERENCE);
        QVERIFY(!good.isEmpty());
        QTest::newRow("missing") << QByteArray() << QStringLiteral("missing");
        QTest::newRow("another format")
            << QByteArrayLiteral("RIFF....WAVEfmt \nend\n") << QStringLiteral("not a weights file");
        QTest::newRow("newer format") << edited(good, "vocadeck-kws-net 1", "vocadeck-kws-net 2")
                                      << QStringLiteral("format version 2");
        QTest::newRow("no end of header")
            << edited(good, "\nend\n", "\nfin\n") << QStringLiteral("no \"end\" line");
        QTest::newRow("cut short")
            << good.left(good.size() - 10) << QStringLiteral("the data ends inside a layer's bias");
        QTest::newRow("bytes left over")
            << good + QByteArrayLiteral("junk") << QStringLiteral("4 bytes follow");
        QTest::newRow("layers that do not fit")
            << edited(good, "layer conv 8 8 3 2", "layer conv 9 8 3 2")
            << QStringLiteral("layer 3 does not fit");
        QTest::newRow("more scores than labels")
            << edited(good, "labels other next previous thankyou", "labels other next previous")
            << QStringLiteral("4 scores for 3 labels");
        QTest::newRow("blocks that do not add up")
            << edited(contents(JOINED), "residual blocks 8 6", "residual blocks 8 5")
            << QStringLiteral("the blocks of layer 2 do not add up");
        QTest::newRow("blocks beyond the layer")
            << edited(contents(JOINED), "residual blocks 8 6",
                      "residual blocks 8 6 " + QByteArray(" 4096").repeated(600000))
            << QStringLiteral("the blocks of layer 2 do not add up");
        QTest::newRow("unknown activation")
            << edited(good, "relu plain", "tanh plain") << QStringLiteral("unknown activation");
        QTest::newRow("window not a power of two")
            << edited(good, "features 16000 512", "features 16000 500")
            << QStringLiteral("power of two");
        QByteArray nan = good;
        const float not_a_number = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(nan.data() + nan.size() - 40, &not_a_number, sizeof not_a_number);
        QTest::newRow("a weight that is not a number")
            << nan << QStringLiteral("not a finite number");
    }
    void bad_weights_fail_naming_the_file() {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        TestDir dir;
        const QString path = dir.file(QStringLiteral("commands.kws"));
        if (!content.isNull()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        try {
            KwsNet net(path);
            QFAIL("the weights were accepted");
        } catch (const Failure& f) {
            const QString message = QString::fromUtf8(f.what());
            QVERIFY2(message.contains(path), qPrintable(message));
            QVERIFY2(message.contains(fault), qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(TestKwsNet)
#include "test_kwsnet.moc"
