#include "capture.h"
#include "core/keys/keysim.h"
#include "core/platform/linux/keyinjector_x11.h"
#include "windows/vocadeck.h"
#include "xvfb.h"

#include <QCoreApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <iterator>

// The real X11 injector against a window of the test's own that holds the focus on an
// Xvfb server of its own: what the window receives is what a browser would.
class KeysimX11Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void presentGivesTheChord();
    void pageKeys_data();
    void pageKeys();
    void everyKeyArrives_data();
    void everyKeyArrives();

private:
    struct Received {
        QString name; // "+Next" for a press, "-Next" for a release
        unsigned state;
    };
    QList<Received> received();
    static QStringList names(const QList<Received>& events);
    bool no_key_down();

    Display* m_display = nullptr;
    // The platform's services: keysim::init makes the X11 injector.
    Services m_services = platform_services();
    Window m_window = 0;
};

void KeysimX11Test::initTestCase() {
    m_display = XOpenDisplay(nullptr);
    QVERIFY(m_display);
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 10, 10, 200, 100, 0, 0,
                                   WhitePixel(m_display, DefaultScreen(m_display)));
    XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(m_display, m_window);
    XEvent event;
    do
        XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    // No window manager: the focus has to be given explicitly.
    XSetInputFocus(m_display, m_window, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);

    keysim::init(m_services);
    QVERIFY(dynamic_cast<X11Injector*>(&keysim::injector(m_services)));
}

void KeysimX11Test::cleanupTestCase() {
    m_services.injector.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

void KeysimX11Test::init() {
    received();
}

QList<KeysimX11Test::Received> KeysimX11Test::received() {
    // The injector waits for the server after every event, so one round trip here brings
    // in everything the server has delivered to this window.
    XSync(m_display, False);
    QList<Received> events;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        const char* name = XKeysymToString(sym);
        events << Received{QLatin1Char(event.type == KeyPress ? '+' : '-') +
                               QString::fromLatin1(name ? name : "?"),
                           event.xkey.state};
    }
    return events;
}

QStringList KeysimX11Test::names(const QList<Received>& events) {
    QStringList list;
    for (const Received& e : events)
        list << e.name;
    return list;
}

bool KeysimX11Test::no_key_down() {
    char keys[32];
    XQueryKeymap(m_display, keys);
    return std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; });
}

void KeysimX11Test::presentGivesTheChord() {
    keysim::present(m_services);
    const QList<Received> events = received();
    QCOMPARE(names(events),
             (QStringList{QStringLiteral("+Control_L"), QStringLiteral("+Shift_L"),
                          QStringLiteral("+Return"), QStringLiteral("-Return"),
                          QStringLiteral("-Shift_L"), QStringLiteral("-Control_L")}));
    // The browser sees Enter with both modifiers held.
    QCOMPARE(events[2].state & (ControlMask | ShiftMask), unsigned(ControlMask | ShiftMask));
    QVERIFY(no_key_down());

    // A key after the chord arrives without modifiers.
    keysim::previousPage(m_services);
    const QList<Received> after = received();
    QCOMPARE(names(after), (QStringList{QStringLiteral("+Prior"), QStringLiteral("-Prior")}));
    QCOMPARE(after[0].state & (ControlMask | ShiftMask), 0u);
}

void KeysimX11Test::pageKeys_data() {
    QTest::addColumn<bool>("next");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("nextPage") << true << QStringLiteral("Next")
                              << QByteArray("next function is working properly\n");
    QTest::newRow("previousPage") << false << QStringLiteral("Prior") << QByteArray();
}

void KeysimX11Test::pageKeys() {
    QFETCH(bool, next);
    QFETCH(QString, key);
    QFETCH(QByteArray, output);
    StreamCapture capture(1);
    next ? keysim::nextPage(m_services) : keysim::previousPage(m_services);
    QCOMPARE(capture.finish(), output);
    QCOMPARE(names(received()), (QStringList{QLatin1Char('+') + key, QLatin1Char('-') + key}));
    QVERIFY(no_key_down());
}

Q_DECLARE_METATYPE(Key)

void KeysimX11Test::everyKeyArrives_data() {
    QTest::addColumn<Key>("key");
    QTest::addColumn<QString>("keysym");
    const std::pair<Key, const char*> keys[] = {{Key::PageDown, "Next"},
                                                {Key::PageUp, "Prior"},
                                                {Key::Enter, "Return"},
                                                {Key::Shift, "Shift_L"},
                                                {Key::Command, "Control_L"},
                                                {Key::Alt, "Alt_L"},
                                                {Key::Space, "space"},
                                                {Key::Right, "Right"},
                                                {Key::Left, "Left"},
                                                {Key::Up, "Up"},
                                                {Key::Down, "Down"},
                                                {Key::Home, "Home"},
                                                {Key::End, "End"},
                                                {Key::F5, "F5"},
                                                {Key::F11, "F11"},
                                                {Key::F, "f"},
                                                {Key::N, "n"},
                                                {Key::P, "p"}};
    for (const auto& [key, name] : keys)
        QTest::newRow(name) << key << QString::fromLatin1(name);
}

void KeysimX11Test::everyKeyArrives() {
    QFETCH(Key, key);
    QFETCH(QString, keysym);
    KeyInjector& keys = keysim::injector(m_services);
    keys.press(key);
    keys.release(key);
    QCOMPARE(names(received()),
             (QStringList{QLatin1Char('+') + keysym, QLatin1Char('-') + keysym}));
    QVERIFY(no_key_down());
}

int main(int argc, char** argv) {
    // The injector would prefer a virtual keyboard in a Wayland session.
    qunsetenv("WAYLAND_DISPLAY");
    XvfbServer xvfb;
    QCoreApplication app(argc, argv);
    KeysimX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keysim_x11.moc"
