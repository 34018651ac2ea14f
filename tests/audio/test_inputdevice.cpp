// Choosing the microphone (audio/input_device) among two file-fed ALSA devices, through
// the real PortAudio and the real executable's --list-microphones.
#include "capture.h"
#include "core/audio/audiocapture.h"
#include "core/audio/inputdevice.h"
#include "core/audio/microphone.h"
#include "core/base/failure.h"
#include "core/base/settings.h"
#include "filemic.h"
#include "testfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

namespace {
// Every sample the same value, so a read tells which device it came from.
QByteArray level(std::int16_t value) {
    std::vector<std::int16_t> samples(16000, value);
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      static_cast<qsizetype>(samples.size() * 2));
}
constexpr std::int16_t default_level = 1000;
constexpr std::int16_t headset_level = -2000;
} // namespace

class TestInputDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
        m_mic = std::make_unique<FileMicrophone>(level(default_level));
        m_mic->add_device(QStringLiteral("headset"), level(headset_level));
    }
    void cleanup() {
        m_mic.reset();
        m_config.reset();
    }

    void lists_both_with_the_default_marked() {
        QProcess vocadeck;
        vocadeck.start(QStringLiteral(VOCADECK_EXECUTABLE), {QStringLiteral("--list-microphones")});
        QVERIFY(vocadeck.waitForFinished(30000));
        QCOMPARE(vocadeck.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vocadeck.exitCode(), 0);
        QStringList lines = QString::fromUtf8(vocadeck.readAllStandardOutput())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        QCOMPARE(lines, (QStringList{QStringLiteral("  headset"), QStringLiteral("* default")}));
    }

    // The sound system's host probing (JACK, ALSA) prints nothing among the program's own
    // lines, whether microphones are there or not, from the command line and during a run.
    void the_sound_system_stays_quiet_data() {
        QTest::addColumn<bool>("system_config");
        QTest::newRow("file microphones") << false;
        QTest::newRow("the system's sound configuration") << true;
    }
    void the_sound_system_stays_quiet() {
        QFETCH(bool, system_config);
        QProcess vocadeck;
        if (system_config) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("ALSA_CONFIG_PATH"));
            // The system's ALSA plugins leak when unloaded; under LeakSanitizer that report
            // would be all the error stream held.
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":detect_leaks=0"));
            vocadeck.setProcessEnvironment(env);
        }
        vocadeck.start(QStringLiteral(VOCADECK_EXECUTABLE), {QStringLiteral("--list-microphones")});
        QVERIFY(vocadeck.waitForFinished(30000));
        QCOMPARE(vocadeck.exitCode(), 0);
        QCOMPARE(vocadeck.readAllStandardError(), QByteArray());
        if (system_config)
            return;
        StreamCapture err(2);
        {
            Microphone microphone;
            const auto stream = microphone.open(16000, 512, AudioInputStream::Start::Now);
            std::vector<std::int16_t> got(512);
            stream->read(got, AudioInputStream::Overflow::Fail);
        }
        QCOMPARE(err.finish(), QByteArray());
    }

    // The stream opens the device the setting names: the samples say which one it is.
    void the_setting_chooses_the_device_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("heard");
        QTest::newRow("absent") << QString() << int(default_level);
        QTest::newRow("empty") << QStringLiteral("") << int(default_level);
        QTest::newRow("whole name") << QStringLiteral("headset") << int(headset_level);
        QTest::newRow("part, other case") << QStringLiteral("HEADs") << int(headset_level);
        QTest::newRow("the default by name") << QStringLiteral("Default") << int(default_level);
        QTest::newRow("blanks around") << QStringLiteral("  headset ") << int(headset_level);
    }
    void the_setting_chooses_the_device() {
        QFETCH(QString, setting);
        QFETCH(int, heard);
        write_setting(setting);
        Microphone microphone;
        const auto stream = microphone.open(16000, 512, AudioInputStream::Start::Now);
        std::vector<std::int16_t> got(512);
        stream->read(got, AudioInputStream::Overflow::Fail);
        QCOMPARE(int(got[100]), heard);
    }

    // A name that is not there fails before anything is opened, naming the setting and
    // every device.
    void a_missing_device_is_named_with_the_list() {
        write_setting(QStringLiteral("USB clip-on"));
        Microphone microphone;
        try {
            const auto stream = microphone.open(16000, 512, AudioInputStream::Start::Now);
            QFAIL("opened a microphone the setting does not name");
        } catch (const Failure& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(QStringLiteral(
                         "the setting audio/input_device names \"USB clip-on\", but no "
                         "microphone is called so; the microphones are: ")),
                     e.what());
            QVERIFY2(message.contains(QStringLiteral("\"headset\"")), e.what());
            QVERIFY2(message.contains(QStringLiteral("\"default\"")), e.what());
        }
    }

    // ALSA's names hold commas: the value is read as written, quoted or not.
    void a_name_with_commas_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("value");
        QTest::newRow("unquoted") << QByteArray("input_device=Card A, hw:1,0")
                                  << QStringLiteral("Card A, hw:1,0");
        QTest::newRow("quoted") << QByteArray("input_device=\"Card A, hw:1,0\"")
                                << QStringLiteral("Card A, hw:1,0");
        QTest::newRow("none") << QByteArray("other=1") << QString();
    }
    void a_name_with_commas() {
        QFETCH(QByteArray, line);
        QFETCH(QString, value);
        write_raw_setting(line + '\n');
        QCOMPARE(input_device_setting(), value);
    }

private:
    void write_raw_setting(const QByteArray& audio_section) {
        QDir().mkpath(m_config->path() + QStringLiteral("/vocadeck"));
        testfiles::put(m_config->path() + QStringLiteral("/vocadeck/vocadeck.conf"),
                       QByteArrayLiteral("[audio]\n") + audio_section);
    }
    void write_setting(const QString& value) {
        if (value.isNull())
            return;
        write_raw_setting("input_device=\"" + value.toUtf8() + "\"\n");
    }
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<FileMicrophone> m_mic;
};

QTEST_GUILESS_MAIN(TestInputDevice)
#include "test_inputdevice.moc"
