#include "core/base/failure.h"
#include "core/history/history.h"
#include "fakeopener.h"
#include "windows/cover.h"
#include "windows/slide.h"
#include "windowtest.h"

#include "capture.h"
#include "testdir.h"

#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <memory>

using namespace windowtest;

class TestCover : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDir> m_dir;
    std::unique_ptr<MainWindow> m_main;
    QByteArray m_old_config;

    cover* open_cover() {
        coverpage();
        auto* c = m_main->findChild<cover*>();
        if (c && !QTest::qWaitForWindowExposed(c))
            qFatal("the cover is not exposed");
        return c;
    }

private Q_SLOTS:
    void initTestCase() { load_resources(); }

    void init() {
        m_dir = std::make_unique<TestDir>();
        m_old_config = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->file(QStringLiteral("config"))));
        load_history();
        m_main = std::make_unique<MainWindow>(test_services());
    }

    void cleanup() {
        m_main.reset();
        flush_deletes();
        qputenv("XDG_CONFIG_HOME", m_old_config);
        m_dir.reset();
    }

    void layout() {
        cover* c = open_cover();
        QVERIFY(c);
        check_frame(c, QSize(360, 580));
        check_header(c);
        QCOMPARE(c->parent, m_main.get());

        QCOMPARE(c->canvas1, c->findChild<QLabel*>(QStringLiteral("headerCanvas")));
        QCOMPARE(c->test1.size(), QSize(39, 35));
        // The cover picture's canvas reaches past the right edge; the window cuts it.
        QCOMPARE(c->canvas2->geometry(), QRect(24, 70, 500, 500));
        QCOMPARE(c->test2.size(), QSize(290, 235));
        QCOMPARE(c->canvas2->contentsMargins(), QMargins(4, 4, 0, 0));

        QCOMPARE(c->image4.size(), QSize(80, 30));
        QCOMPARE(c->startbutton->pos(), QPoint(147, 310));
        QCOMPARE(c->startbutton->text(), QStringLiteral("START"));
        QCOMPARE(c->image5.size(), QSize(50, 50));
        QCOMPARE(c->slidebutton->pos(), QPoint(146, 400));
        QCOMPARE(c->slidebutton->text(), QStringLiteral("GOOGLE SLIDE"));

        QLabel* caption = label_with_text(c, QStringLiteral("OPEN SLIDE"));
        QVERIFY(caption);
        QCOMPARE(caption->pos(), QPoint(130, 375));
        QString why;
        QVERIFY2(has_look(caption, 12, true, look::accent, &why), qPrintable(why));
        QCOMPARE(caption->size(), caption->sizeHint());

        // The buttons and the caption lie over the cover picture's canvas.
        const QList<QObject*> order = c->children();
        QVERIFY(order.indexOf(c->canvas2) < order.indexOf(c->startbutton));
        QVERIFY(order.indexOf(c->startbutton) < order.indexOf(caption));
        QVERIFY(order.indexOf(caption) < order.indexOf(c->slidebutton));
        QCOMPARE(c->childAt(QPoint(150, 320)), c->startbutton);
        QCOMPARE(c->childAt(QPoint(150, 410)), c->slidebutton);
    }

    void missingPicture_data() {
        QTest::addColumn<QString>("picture");
        QTest::newRow("header") << QStringLiteral("pictures/micro.png");
        QTest::newRow("cover") << QStringLiteral("pictures/cover2.png");
        QTest::newRow("start") << QStringLiteral("pictures/startbutton.png");
        QTest::newRow("slides") << QStringLiteral("pictures/googleslide.png");
    }
    void missingPicture() {
        QFETCH(QString, picture);
        BrokenResources broken({picture});
        QVERIFY_THROWS_EXCEPTION(Failure, cover{broken.services(), m_main.get()});
        QVERIFY(!m_main->findChild<cover*>());
    }

    void onlyTheCoverAtStart() {
        cover* c = open_cover();
        QVERIFY(c->isVisible());
        QVERIFY(!m_main->isVisible());
        QCOMPARE(QGuiApplication::modalWindow(), c->windowHandle());
    }

    void startShowsTheMainWindow() {
        QPointer<cover> c = open_cover();
        user_click(c->startbutton);
        QVERIFY(m_main->isVisible());
        QVERIFY(!c || !c->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), m_main.get());
        flush_deletes();
        QVERIFY(!c); // gone for good: nothing creates a second cover
        QVERIFY(!QGuiApplication::modalWindow());
    }

    void grabHoldsTheProgram() {
        cover* c = open_cover();
        QVERIFY(!click_reaches_another_window());

        user_click(c->startbutton);
        QVERIFY(click_reaches_another_window());
    }

    // START leaves the program running; the window frame's close ends it with status 0.
    void startKeepsTheProgramRunning() {
        cover* c = open_cover();
        QTimer::singleShot(0, c->startbutton, [c] { user_click(c->startbutton); });
        QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 7);
        QVERIFY(m_main->isVisible());
    }
    void frameCloseEndsTheProgram() {
        cover* c = open_cover();
        QTimer::singleShot(0, c, [c] { c->windowHandle()->close(); });
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    void slideButtonOpensTheList_data() {
        QTest::addColumn<QString>("setting"); // empty: not set
        QTest::addColumn<QString>("address");
        QTest::newRow("default") << QString()
                                 << QStringLiteral("https://docs.google.com/presentation/u/0/");
        const QString odd = QStringLiteral(
            "https://slides.example/presentation/u/0/?a=b c&d='$(touch PWNED)';\"x\"|y é");
        QTest::newRow("no shell") << odd << odd;
    }
    void slideButtonOpensTheList() {
        QFETCH(QString, setting);
        QFETCH(QString, address);
        if (!setting.isEmpty()) {
            QSettings s(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                            QStringLiteral("/vocadeck/vocadeck.conf"),
                        QSettings::IniFormat);
            s.setValue(QStringLiteral("slides/presentation_list_url"), setting);
        }
        FakeOpener opener;
        cover* c = open_cover();
        user_click(c->slidebutton);
        // Back before the opener finished: the program does not wait for it.
        QCOMPARE(opener.finished(), 0);
        user_click(c->slidebutton);
        QTRY_COMPARE(opener.calls().size(), 2);
        for (const FakeOpener::Call& call : opener.calls()) {
            QCOMPARE(call.count, 1);
            QCOMPARE(call.arguments, QList<QByteArray>{address.toUtf8()});
        }
        QVERIFY(!QFile::exists(QStringLiteral("PWNED")));
        QVERIFY(c->isVisible());
        QCOMPARE(QGuiApplication::modalWindow(), c->windowHandle());
    }

    void noOpenerFailsTheAction() {
        FakeOpener none(false);
        cover* c = open_cover();
        QVERIFY_THROWS_EXCEPTION(Failure, open_webbrowser(m_main->services));
        StreamCapture err(2);
        user_click(c->slidebutton);
        const QList<QByteArray> lines = err.lines();
        QVERIFY2(lines.size() == 1 && lines[0].startsWith("vocadeck: "), err.text().constData());
        QVERIFY(c->isVisible());
    }
};

QTEST_MAIN(TestCover)
#include "test_cover.moc"
