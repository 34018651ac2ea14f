// Which engine hears the custom words: the setting custom/engine, its default with and
// without a key, and the one trace line that says which.
#include "capture.h"
#include "core/base/failure.h"
#include "core/base/settings.h"
#include "core/custom/customengine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Shared by the settings text and the last check of choice(), which looks for these same
// characters in the output.
const QString KEY = QStringLiteral("0123456789abcdef0123456789abcdef");

// The least a factory can return: a listener whose run() ends at once, since the test looks only
// at which factory was called.
struct Noop : KeywordListener {
    void run() override {}
};
} // namespace

class TestCustomEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new folder for each row, so a key or engine written by one row cannot decide the next.
    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    }

    void choice_data() {
        // "-" leaves the whole [custom] section out, which is how the default is reached; it is
        // never written to the file.
        QTest::addColumn<QString>("engine"); // the setting's value; "-" for none
        QTest::addColumn<bool>("key");       // speech/api_key in the settings file
        QTest::addColumn<QString>("chosen"); // "service", "local" or "failure"
        // These two rows differ only in the key, so they pin the default: local without one,
        // service with one.
        QTest::newRow("no setting, no key") << "-" << false << "local";
        QTest::newRow("no setting, a key") << "-" << true << "service";
        // An explicit choice wins over what the key would suggest, here and in the next row.
        QTest::newRow("service") << "service" << false << "service";
        QTest::newRow("local, with a key") << "local" << true << "local";
        QTest::newRow("case and blanks") << " Local " << true << "local";
        QTest::newRow("unknown") << "cloud" << true << "failure";
    }
    void choice() {
        QFETCH(QString, engine);
        QFETCH(bool, key);
        QFETCH(QString, chosen);
        QByteArray text;
        if (engine != QLatin1String("-"))
            text += "[custom]\nengine=" + engine.toUtf8() + '\n';
        if (key)
            text += "[speech]\napi_key=" + KEY.toUtf8() + '\n';
        // With neither engine nor key the file is written empty. The row " Local " with a key
        // gives a [custom] section with the blanks kept, then a [speech] section.
        write(text);

        QString result;
        try {
            // Any value other than Local counts as the service.
            result = custom_engine() == CustomEngine::Local ? QStringLiteral("local")
                                                            : QStringLiteral("service");
        } catch (const Failure& e) {
            result = QStringLiteral("failure");
            QVERIFY(QString::fromUtf8(e.what()).contains(QLatin1String("custom/engine")));
        }
        QCOMPARE(result, chosen);
        // A refused setting names no engine, so there is no listener to build.
        if (chosen == QLatin1String("failure"))
            return;

        // The window's factory builds the chosen engine's listener and says which, once.
        Services services;
        // Stays empty if neither factory is called, which then fails the comparison with the
        // chosen engine.
        QString built;
        services.local_listener = [&](const Services&, const std::shared_ptr<Microphone>&,
                                      const QString&, const QString&, const QString&) {
            built = QStringLiteral("local");
            return std::make_unique<Noop>();
        };
        services.speech_listener = [&](const Services&, const std::shared_ptr<Microphone>&,
                                       const QString&, const QString&, const QString&) {
            built = QStringLiteral("service");
            return std::make_unique<Noop>();
        };
        // The capture starts just before the call, so the lines hold only what building the
        // listener printed.
        StreamCapture out(1);
        // No microphone is needed, as both factories above ignore their arguments.
        make_chosen_custom_listener(services, nullptr, QStringLiteral("forward"),
                                    QStringLiteral("go back"), QStringLiteral("that's all"));
        const QList<QByteArray> lines = out.lines();
        QCOMPARE(built, chosen);
        // The whole list is compared, so a second line, or the same line twice, fails as well.
        QCOMPARE(lines,
                 QList<QByteArray>{chosen == QLatin1String("local")
                                       ? QByteArray("custom words: on this machine")
                                       : QByteArray("custom words: via the speech service")});
        // The key is never printed.
        QVERIFY(!out.text().contains(KEY.toUtf8()));
    }

private:
    // The file is replaced whole on each call. It ends readable and writable by its owner alone,
    // as it may hold the key.
    void write(const QByteArray& text) {
        const QString file = settings_file_path();
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    std::unique_ptr<QTemporaryDir> m_config;
};

QTEST_GUILESS_MAIN(TestCustomEngine)
#include "test_customengine.moc"
