// The X11 injector when the X server answers with an error or goes away: the key event
// fails with a message and the program lives on (Xlib's own handlers would end it).
#include "capture.h"
#include "core/base/failure.h"
#include "core/platform/linux/keyinjector_x11.h"
#include "xvfb.h"

#include <QCoreApplication>
#include <QTest>
#include <memory>

#include <X11/Xlib.h>

namespace {

int g_foreign_errors = 0;
int count_foreign(Display*, XErrorEvent*) {
    ++g_foreign_errors;
    return 0;
}

QString failure_of(X11Injector& keys, Key key) {
    try {
        keys.press(key);
        keys.release(key);
    } catch (const Failure& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class KeyInjectorX11Errors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void x_error_fails_the_key_event();
    void lost_display_fails_the_key_event();
};

void KeyInjectorX11Errors::x_error_fails_the_key_event() {
    XvfbServer xvfb;
    // A handler of the test's own, as a toolkit would install: errors on other displays
    // still reach it.
    XSetErrorHandler(count_foreign);
    Display* mine = XOpenDisplay(nullptr);
    QVERIFY(mine);
    X11Injector keys;

    // A request for a window that does not exist goes out with the next key event.
    XDestroyWindow(keys.display(), 0x1fffffff);
    StreamCapture err(2, StreamCapture::PassOn);
    const QString failure = failure_of(keys, Key::PageDown);
    QVERIFY2(failure.startsWith(QStringLiteral("the X display %1 refused a key event: BadWindow")
                                    .arg(QString::fromLatin1(xvfb.display()))),
             qPrintable(failure));
    QCOMPARE(err.finish(), QByteArray()); // reported once, by whoever catches the failure

    // The error was the request's, not the display's: the next key goes through.
    QCOMPARE(failure_of(keys, Key::PageDown), QString());

    XDestroyWindow(mine, 0x1fffffff);
    XSync(mine, False);
    QCOMPARE(g_foreign_errors, 1);
    XCloseDisplay(mine);
}

void KeyInjectorX11Errors::lost_display_fails_the_key_event() {
    auto xvfb = std::make_unique<XvfbServer>();
    const QString name = QString::fromLatin1(xvfb->display());
    auto keys = std::make_unique<X11Injector>();
    QCOMPARE(failure_of(*keys, Key::PageUp), QString());

    xvfb.reset(); // the X server goes away mid-talk
    StreamCapture err(2, StreamCapture::PassOn);
    const QString lost =
        QStringLiteral("the connection to the X display %1 was lost: no key can be sent").arg(name);
    QCOMPARE(failure_of(*keys, Key::PageDown), lost);
    QCOMPARE(failure_of(*keys, Key::PageUp), lost); // and stays lost, without a crash
    keys.reset();
    QCOMPARE(err.finish(), QByteArray());
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KeyInjectorX11Errors test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keyinjector_x11_errors.moc"
