#include "capture.h"
#include "core/keys/keysim.h"
#include "core/platform/linux/keyinjector_uinput.h"
#include "failureof.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace {

// Decodes input_event records into "KEY code value" lines, checking that each key event
// is followed by its SYN_REPORT.
QStringList decode(const QByteArray& bytes, QString* problem) {
    QStringList keys;
    if (bytes.size() % qsizetype(sizeof(input_event)) != 0) {
        *problem = QStringLiteral("%1 bytes is not a whole number of records").arg(bytes.size());
        return keys;
    }
    const auto* events = reinterpret_cast<const input_event*>(bytes.constData());
    const qsizetype count = bytes.size() / qsizetype(sizeof(input_event));
    for (qsizetype i = 0; i < count; ++i) {
        const input_event& e = events[i];
        if (i % 2 == 0) {
            if (e.type != EV_KEY)
                *problem = QStringLiteral("record %1 has type %2").arg(i).arg(e.type);
            keys << QStringLiteral("KEY %1 %2").arg(e.code).arg(e.value);
        } else if (e.type != EV_SYN || e.code != SYN_REPORT || e.value != 0) {
            *problem = QStringLiteral("record %1 is not a SYN_REPORT").arg(i);
        }
    }
    return keys;
}

QString key(int code, int value) {
    return QStringLiteral("KEY %1 %2").arg(code).arg(value);
}

} // namespace

class KeyInjectorLinuxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Services that no injector was handed to: init finds none it could make.
    void nothingToInjectWith();
    void uinputEventStream();
    void uinputCodes_data();
    void uinputCodes();
    void uinputWriteFailure();
    void uinputDeviceMessages_data();
    void uinputDeviceMessages();
};

Q_DECLARE_METATYPE(Key)

void KeyInjectorLinuxTest::uinputCodes_data() {
    QTest::addColumn<Key>("key");
    QTest::addColumn<int>("code");
    const std::tuple<const char*, Key, int> keys[] = {{"Page Down", Key::PageDown, KEY_PAGEDOWN},
                                                      {"Page Up", Key::PageUp, KEY_PAGEUP},
                                                      {"Enter", Key::Enter, KEY_ENTER},
                                                      {"Shift", Key::Shift, KEY_LEFTSHIFT},
                                                      {"Ctrl", Key::Command, KEY_LEFTCTRL},
                                                      {"Alt", Key::Alt, KEY_LEFTALT},
                                                      {"Space", Key::Space, KEY_SPACE},
                                                      {"Right", Key::Right, KEY_RIGHT},
                                                      {"Left", Key::Left, KEY_LEFT},
                                                      {"Up", Key::Up, KEY_UP},
                                                      {"Down", Key::Down, KEY_DOWN},
                                                      {"Home", Key::Home, KEY_HOME},
                                                      {"End", Key::End, KEY_END},
                                                      {"F5", Key::F5, KEY_F5},
                                                      {"F11", Key::F11, KEY_F11},
                                                      {"F", Key::F, KEY_F},
                                                      {"N", Key::N, KEY_N},
                                                      {"P", Key::P, KEY_P}};
    for (const auto& [name, key, code] : keys)
        QTest::newRow(name) << key << code;
}

void KeyInjectorLinuxTest::uinputCodes() {
    QFETCH(Key, key);
    QFETCH(int, code);
    QCOMPARE(UinputEvents::code(key), code);
}

void KeyInjectorLinuxTest::uinputEventStream() {
    QTemporaryFile file;
    QVERIFY(file.open());
    Services services;
    services.injector = std::make_shared<UinputEvents>(file.handle());
    {
        StreamCapture capture(1);
        keysim::present(services);
        keysim::nextPage(services);
        keysim::previousPage(services);
        QCOMPARE(capture.finish(), QByteArray("next function is working properly\n"));
    }
    services.injector.reset();

    QFile written(file.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QString problem;
    const QStringList keys = decode(written.readAll(), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(keys, (QStringList{key(KEY_LEFTCTRL, 1), key(KEY_LEFTSHIFT, 1), key(KEY_ENTER, 1),
                                key(KEY_ENTER, 0), key(KEY_LEFTSHIFT, 0), key(KEY_LEFTCTRL, 0),
                                key(KEY_PAGEDOWN, 1), key(KEY_PAGEDOWN, 0), key(KEY_PAGEUP, 1),
                                key(KEY_PAGEUP, 0)}));
}

void KeyInjectorLinuxTest::uinputWriteFailure() {
    // A device that takes nothing: the failure reaches the caller with the reason.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    UinputEvents events(fd);
    const QString failure = failure_of([&] { events.press(Key::PageDown); });
    ::close(fd);
    QVERIFY2(failure.contains(QLatin1String("virtual keyboard")), qPrintable(failure));
}

void KeyInjectorLinuxTest::uinputDeviceMessages_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no device") << false << QStringLiteral("does not exist");
    QTest::newRow("not a uinput device") << true << QStringLiteral("UI_SET_EVBIT");
}

void KeyInjectorLinuxTest::uinputDeviceMessages() {
    QFETCH(bool, exists);
    QFETCH(QString, expected);
    QTemporaryFile file;
    QVERIFY(file.open());
    const QString path = exists ? file.fileName() : file.fileName() + QStringLiteral(".none");
    const QString failure = failure_of([&] { UinputInjector injector(path); });
    QVERIFY2(failure.contains(expected) && failure.contains(path), qPrintable(failure));
}

void KeyInjectorLinuxTest::nothingToInjectWith() {
    if (QFileInfo::exists(QStringLiteral("/dev/uinput")))
        QSKIP("this machine has /dev/uinput");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    Services services;
    const QString failure = failure_of([&] { keysim::init(services); });
    QVERIFY2(failure.contains(QLatin1String("X display")) &&
                 failure.contains(QLatin1String("/dev/uinput")),
             qPrintable(failure));

    // Start-up reports the reason once; every key call after fails with the same one.
    StreamCapture capture(1);
    QCOMPARE(failure_of([&] { keysim::nextPage(services); }), failure);
    QCOMPARE(failure_of([&] { keysim::present(services); }), failure);
    QCOMPARE(capture.finish(), QByteArray());
}

QTEST_GUILESS_MAIN(KeyInjectorLinuxTest)
#include "test_keyinjector_linux.moc"
