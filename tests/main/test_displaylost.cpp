// The X server gone while the program shows its windows: the program ends with Qt's
// status 1 and one line of its own saying why, instead of Qt's.
#include "testdir.h"
#include "xvfb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <X11/Xlib.h>

namespace {

// Whether a window titled "Vocadeck" is on the screen.
bool vocadeck_shown() {
    // A null name makes Xlib use DISPLAY from this process's environment, which the program under
    // test inherits too. A server that does not answer counts as "not shown", so the caller can
    // simply poll again.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool shown = false;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root window are listed. The title is looked for at that level
    // and no deeper.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !shown; ++i) {
            XWindowAttributes attributes{};
            char* name = nullptr;
            // The order matters: the title is fetched only for a window that is mapped and
            // viewable, and a fetched name is freed below after the comparison.
            if (XGetWindowAttributes(d, children[i], &attributes) &&
                attributes.map_state == IsViewable && XFetchName(d, children[i], &name) && name) {
                shown = QByteArray(name) == "Vocadeck";
                XFree(name);
            }
        }
        if (children)
            XFree(children);
    }
    // No connection outlives the call. One still open when the server is killed could end the test
    // process too, through Xlib's handler for I/O errors.
    XCloseDisplay(d);
    return shown;
}

} // namespace

class TestDisplayLost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_end_says_why() {
        TestDir dir;
        XvfbServer xvfb;
        QProcess vocadeck;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        vocadeck.setProcessEnvironment(env);
        vocadeck.setWorkingDirectory(dir.path());
        vocadeck.start(QStringLiteral(VOCADECK_EXECUTABLE), QStringList());
        QVERIFY(vocadeck.waitForStarted());
        const QDeadlineTimer deadline(20000);
        while (!vocadeck_shown() && !deadline.hasExpired())
            QThread::msleep(50);
        // The loop ends on success and on timeout alike, so the window is looked for once more to
        // tell the two apart.
        QVERIFY2(vocadeck_shown(), "the cover never showed");

        xvfb.kill_now();
        QVERIFY(vocadeck.waitForFinished(20000));
        QCOMPARE(vocadeck.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vocadeck.exitCode(), 1);
        // Collects the program's own lines and Qt's "connection broke" line, and ignores other
        // output. The comparison with a single entry then fails if Qt's line appears, or if the
        // program's line is missing or doubled.
        QList<QByteArray> own;
        const QByteArray err = vocadeck.readAllStandardError();
        for (const QByteArray& line : err.split('\n'))
            if (line.startsWith("vocadeck:") || line.contains("connection broke"))
                own << line;
        QCOMPARE(own, QList<QByteArray>{"vocadeck: the connection to the display was lost"});
    }
};

QTEST_GUILESS_MAIN(TestDisplayLost)
#include "test_displaylost.moc"
