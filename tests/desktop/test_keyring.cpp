// The speech service's key in the keyring: gnome-keyring's Secret Service on a private
// session bus, the real program storing and removing the key, the listener's settings
// reading it back.
#include "capture.h"
#include "core/base/failure.h"
#include "core/base/settings.h"
#include "core/desktop/keystore.h"
#include "sessionbus.h"
#include "testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

namespace {
const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString file_key = QStringLiteral("fedcba9876543210fedcba9876543210");

struct Run {
    int status = -1;
    QString out;
    QString err;
};
} // namespace

class TestKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_bus = std::make_unique<SessionBus>();
        m_keyring = std::make_unique<KeyringService>(*m_bus);
        QVERIFY2(m_keyring->running(), "gnome-keyring-daemon did not come up on the test's bus");
        // This process reaches the same keyring as the program it starts.
        const QProcessEnvironment env = m_keyring->environment();
        for (const QString& name : env.keys())
            qputenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit());
        qunsetenv("KDE_FULL_SESSION");
        qunsetenv("DESKTOP_SESSION");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QDir().mkpath(m_config.path() + QStringLiteral("/vocadeck"));
    }
    void cleanupTestCase() {
        m_keyring.reset();
        m_bus.reset();
    }

    // Each test starts from a keyring without the key, whatever the last one left.
    void init() {
        if (m_keyring)
            forget_speech_key();
    }

    void stores_reads_back_and_forgets() {
        QCOMPARE(read_speech_key().state, StoredKey::State::Missing);

        Run run = vocadeck({QStringLiteral("--set-speech-key")}, key.toUtf8() + '\n');
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("The speech service key is stored in the keyring.\n"));
        StoredKey stored = read_speech_key();
        QCOMPARE(stored.state, StoredKey::State::Found);
        QCOMPARE(stored.key, key);

        // The keyring first: a key in the settings file is not used while it holds one,
        // and the file needs none.
        write_settings(QString());
        QCOMPARE(speech_settings().api_key, key);
        write_settings(file_key);
        QCOMPARE(speech_settings().api_key, key);

        run = vocadeck({QStringLiteral("--forget-speech-key")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("The speech service key is removed from the keyring.\n"));
        QCOMPARE(read_speech_key().state, StoredKey::State::Missing);
        QCOMPARE(speech_settings().api_key, file_key);
        run = vocadeck({QStringLiteral("--forget-speech-key")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("The keyring holds no speech service key.\n"));
    }

    // Typed at a terminal, the key is not shown (script(1) gives the program one).
    void typed_at_a_terminal_it_is_not_echoed() {
        QProcess p;
        p.start(QStringLiteral("script"),
                {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"),
                 QStringLiteral("exec '" VOCADECK_EXECUTABLE "' --set-speech-key"),
                 QStringLiteral("/dev/null")});
        QVERIFY(p.waitForStarted());
        QByteArray shown;
        const QDeadlineTimer deadline(30000);
        while (!shown.contains("Speech service key: ") && !deadline.hasExpired()) {
            p.waitForReadyRead(100);
            shown += p.readAllStandardOutput();
        }
        QVERIFY2(shown.contains("Speech service key: "), shown.constData());
        p.write(key.toUtf8() + '\n');
        p.waitForBytesWritten(10000);
        QVERIFY(p.waitForFinished(30000));
        shown += p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(shown.contains("The speech service key is stored in the keyring."),
                 shown.constData());
        QVERIFY(!shown.contains(key.toUtf8()));
        QCOMPARE(read_speech_key().key, key);
        QCOMPARE(vocadeck({QStringLiteral("--forget-speech-key")}).status, 0);
    }

    // A key of the wrong form is refused before the keyring sees it.
    void a_malformed_key_is_not_stored_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("upper case") << key.toUpper().toUtf8() + '\n';
        QTest::newRow("31 characters") << key.left(31).toUtf8() + '\n';
        QTest::newRow("two keys") << (key + key).toUtf8() + '\n';
        QTest::newRow("nothing") << QByteArray();
    }
    void a_malformed_key_is_not_stored() {
        QFETCH(QByteArray, input);
        const Run run = vocadeck({QStringLiteral("--set-speech-key")}, input);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral(
                     "vocadeck: the speech service key must be 32 lower-case hexadecimal "
                     "characters; nothing was stored")),
                 qPrintable(run.err));
        QCOMPARE(read_speech_key().state, StoredKey::State::Missing);
    }

    // The keyring service gone: the settings file, with one line saying so; storing fails
    // with a message. Last, since it stops the service.
    void without_a_keyring_the_settings_file() {
        m_keyring.reset();
        write_settings(file_key);
        {
            StreamCapture err(2);
            QCOMPARE(speech_settings().api_key, file_key);
            const QStringList lines = err.finish_lines().filter(QStringLiteral("vocadeck:"));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(QStringLiteral("vocadeck: no keyring service (")),
                     qPrintable(lines[0]));
            QVERIFY2(lines[0].endsWith(QStringLiteral("); the speech service key comes from ") +
                                       settings_file_path()),
                     qPrintable(lines[0]));
        }
        const Run run = vocadeck({QStringLiteral("--set-speech-key")}, key.toUtf8() + '\n');
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral(
                     "vocadeck: cannot store the speech service key in the keyring: ")),
                 qPrintable(run.err));
    }

    // A keyring that never answers (one waiting for its unlock prompt): the program says
    // it is waiting within a second or two, and a lookup gives up after its patience,
    // as if there were no keyring.
    void a_keyring_that_never_answers() {
        m_keyring.reset();
        SilentSecretService silent(m_bus->address());
        QVERIFY(m_bus->wait_for_name(QStringLiteral("org.freedesktop.secrets")));
        const QByteArray waiting =
            "waiting for the keyring (it may ask to be unlocked or created)...\n";

        QProcess p;
        p.start(QStringLiteral(VOCADECK_EXECUTABLE), {QStringLiteral("--set-speech-key")});
        p.write(key.toUtf8() + '\n');
        p.closeWriteChannel();
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains(waiting) && clock.elapsed() < 10000) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        const qint64 shown_after = clock.elapsed();
        p.kill();
        p.waitForFinished(5000);
        QCOMPARE(out, waiting);
        QVERIFY2(shown_after < 3000, qPrintable(QString::number(shown_after)));
        QVERIFY(silent.calls() > 0);

        StreamCapture trace(1);
        clock.restart();
        const StoredKey stored = read_speech_key(1500);
        const qint64 gave_up_after = clock.elapsed();
        QCOMPARE(trace.finish(), waiting);
        QCOMPARE(int(stored.state), int(StoredKey::State::NoKeyring));
        QCOMPARE(stored.problem, QStringLiteral("the keyring did not answer within 1.5 s (is it "
                                                "waiting to be unlocked?)"));
        QVERIFY2(gave_up_after >= 1400 && gave_up_after < 4000,
                 qPrintable(QString::number(gave_up_after)));
    }

private:
    Run vocadeck(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess p;
        p.start(QStringLiteral(VOCADECK_EXECUTABLE), arguments);
        p.write(input);
        p.waitForBytesWritten(10000);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            return {};
        const Run run{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                      QString::fromUtf8(p.readAllStandardError())};
        // Whatever happened, the key itself is never shown.
        for (const QString& text : {run.out, run.err})
            if (text.contains(key, Qt::CaseInsensitive))
                qFatal("the key appeared in the program's output");
        return run;
    }

    void write_settings(const QString& api_key) {
        const QString file = settings_file_path();
        QByteArray text = "[speech]\nhost=127.0.0.1:9\n";
        if (!api_key.isEmpty())
            text += "api_key=" + api_key.toUtf8() + '\n';
        testfiles::put(file, text);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }

    QTemporaryDir m_config;
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<KeyringService> m_keyring;
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "test_keyring.moc"
