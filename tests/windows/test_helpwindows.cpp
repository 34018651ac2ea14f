#include "core/base/failure.h"
#include "windows/customizeinstruct.h"
#include "windows/instruction.h"
#include "windowtest.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>

using namespace windowtest;

namespace {

struct Text {
    QString text;
    int size;
    bool bold;
    QColor colour;
    QPoint pos;
};
struct Picture {
    const char* canvas;
    QSize picture;
    QRect geometry;
};

const QColor grey = look::grey;

const QList<Text> moreinfo_texts = {
    {QStringLiteral("1. select your computer type"), 12, true, grey, {15, 70}},
    {QStringLiteral("or"), 12, true, grey, {240, 70}},
    {QStringLiteral("2. Insert the slide link"), 12, true, grey, {15, 135}},
    {QStringLiteral("3. follow the instruction on the page"), 12, true, grey, {15, 200}},
    {QStringLiteral("4. click \"SAVE\" if you want to save the slide history"),
     12,
     true,
     grey,
     {15, 265}},
    {QStringLiteral("next time opening the APP, you can find the"), 11, false, grey, {55, 300}},
    {QStringLiteral("slide link from \"slide history\" "), 11, false, grey, {80, 320}},
    {QStringLiteral("5. All set!  \"START PRESENTATION\" "), 12, true, grey, {15, 370}},
    {QStringLiteral("6. To create your own word, click \"CREATE KEYWORD\""),
     12,
     true,
     grey,
     {15, 435}},
    {QStringLiteral("Please follow the instruction on the next page "), 11, false, grey, {55, 465}},
};
const QList<Picture> moreinfo_pictures = {
    {"canvas2", {38, 34}, {201, 65, 37, 45}},     {"canvas3", {33, 30}, {270, 67, 37, 45}},
    {"canvas4", {38, 32}, {245, 192, 37, 45}},    {"canvas5", {28, 20}, {240, 319, 37, 45}},
    {"canvas6", {100, 30}, {135, 505, 100, 100}},
};

const QString arrow = QStringLiteral("\u2192");
const QList<Text> morekeyword_texts = {
    {QStringLiteral("Create your \"keyword\" with any word"), 13, true, grey, {35, 63}},
    {QStringLiteral("* It can be word or sentence"), 12, false, grey, {74, 87}},
    {arrow + QStringLiteral(" Insert the slide link"), 12, true, grey, {15, 128}},
    {arrow + QStringLiteral(" type in any word you want for \"next slide\""),
     12,
     true,
     grey,
     {15, 173}},
    {QStringLiteral("If you want multiple keyword, use"), 12, false, grey, {64, 201}},
    {QStringLiteral("\",\" to seperate each word"), 12, false, grey, {78, 228}},
    {arrow + QStringLiteral(" Same steps for other option"), 12, true, grey, {15, 270}},
    {QStringLiteral("NOTE"), 13, true, look::accent, {15, 320}},
    {arrow + QStringLiteral(" One keyword will takes about 2.5 sec to function "),
     12,
     false,
     grey,
     {15, 350}},
    {arrow + QStringLiteral(" If one of the box is empty, use the default keyword "),
     12,
     false,
     grey,
     {15, 385}},
    {arrow + QStringLiteral(" A complete sentence will takes about 3.5 sec "),
     12,
     false,
     grey,
     {15, 420}},
};
const QList<Picture> morekeyword_pictures = {{"canvas2", {38, 34}, {294, 60, 37, 45}}};

using Opener = std::function<HelpWindow*(const Services&, QWidget*)>;
Opener open_info = [](const Services& s, QWidget* w) -> HelpWindow* { return open_moreinfo(s, w); };
Opener open_keyword = [](const Services& s, QWidget* w) -> HelpWindow* {
    return open_morekeyword(s, w);
};

} // namespace

Q_DECLARE_METATYPE(Opener)

class TestHelpWindows : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> m_opener;
    QPushButton* m_opener_button = nullptr;
    QLineEdit* m_opener_box = nullptr;
    int m_opener_clicks = 0;
    const Services m_services = test_services();

    void windows() {
        QTest::addColumn<Opener>("open");
        QTest::newRow("moreinfo") << open_info;
        QTest::newRow("morekeyword") << open_keyword;
    }

private Q_SLOTS:
    void initTestCase() { load_resources(); }

    void init() {
        m_opener = std::make_unique<QWidget>();
        m_opener->resize(200, 100);
        m_opener_button = new QPushButton(QStringLiteral("opener"), m_opener.get());
        m_opener_box = new QLineEdit(m_opener.get());
        m_opener_box->move(0, 50);
        m_opener_clicks = 0;
        connect(m_opener_button, &QPushButton::clicked, this, [this] { ++m_opener_clicks; });
        m_opener->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_opener.get()));
    }
    void cleanup() {
        m_opener.reset();
        flush_deletes();
    }

    void layout_data() {
        QTest::addColumn<Opener>("open");
        QTest::addColumn<QList<Text>>("texts");
        QTest::addColumn<QList<Picture>>("pictures");
        QTest::newRow("moreinfo") << open_info << moreinfo_texts << moreinfo_pictures;
        QTest::newRow("morekeyword") << open_keyword << morekeyword_texts << morekeyword_pictures;
    }
    void layout() {
        QFETCH(Opener, open);
        QFETCH(QList<Text>, texts);
        QFETCH(QList<Picture>, pictures);
        HelpWindow* h = open(m_services, m_opener.get());
        QVERIFY(QTest::qWaitForWindowExposed(h));
        QCOMPARE(h->parent, m_opener.get());
        check_frame(h, QSize(360, 580));
        check_header(h);

        // Exactly the table's texts (and the header's), each whole, in creation order.
        QList<QLabel*> shown;
        for (QLabel* l : h->findChildren<QLabel*>())
            if (l->pixmap().isNull() && l->text() != QStringLiteral("         vocadeck"))
                shown.append(l);
        QCOMPARE(shown.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            const Text& t = texts[i];
            QCOMPARE(shown[i]->text(), t.text);
            QCOMPARE(shown[i]->textFormat(), Qt::PlainText);
            QCOMPARE(shown[i]->pos(), t.pos);
            QCOMPARE(shown[i]->size(), shown[i]->sizeHint());
            QString why;
            QVERIFY2(has_look(shown[i], t.size, t.bold, t.colour, &why),
                     qPrintable(t.text + QStringLiteral(": ") + why));
            QVERIFY(shown[i]->focusPolicy() == Qt::NoFocus);
        }

        for (const Picture& p : pictures) {
            auto* c = h->findChild<QLabel*>(QLatin1String(p.canvas));
            QVERIFY2(c, p.canvas);
            QCOMPARE(c->geometry(), p.geometry);
            QCOMPARE(c->pixmap().size(), p.picture);
            QCOMPARE(c->contentsMargins(), QMargins(1, 1, 0, 0));
        }
    }

    void bottomCanvasCutByTheWindow() {
        auto* h = open_moreinfo(m_services, m_opener.get());
        QVERIFY(QTest::qWaitForWindowExposed(h));
        QCOMPARE(h->canvas6->geometry().bottom() + 1, 605);
        QVERIFY(h->canvas6->geometry().bottom() >= h->height());
        // ...while its picture lies inside the window, whole.
        QVERIFY(h->canvas6->mapTo(h, QPoint(1, 1 + 30)).y() <= h->height());
        QCOMPARE(h->test6.size(), QSize(100, 30));
        QCOMPARE(h->test1.size(), QSize(39, 35));
        QCOMPARE(h->canvas1, h->findChild<QLabel*>(QStringLiteral("headerCanvas")));
    }

    void grabAndClose_data() { windows(); }
    void grabAndClose() {
        QFETCH(Opener, open);
        QPointer<HelpWindow> h = open(m_services, m_opener.get());
        QVERIFY(QTest::qWaitForWindowExposed(h));
        QVERIFY(h->holds_grab());
        QVERIFY(m_opener->isVisible());
        user_click(m_opener_button);
        QCOMPARE(m_opener_clicks, 0);

        h->windowHandle()->close();
        QVERIFY(!h || !h->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), m_opener.get());
        flush_deletes();
        QVERIFY(!h);
        user_click(m_opener_button);
        QCOMPARE(m_opener_clicks, 1);
    }

    void escapeGivesTheFocusBack_data() { windows(); }
    void escapeGivesTheFocusBack() {
        QFETCH(Opener, open);
        HelpWindow* h = open(m_services, m_opener.get());
        QVERIFY(QTest::qWaitForWindowExposed(h));
        h->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), h);
        QTest::keyClick(h->windowHandle(), Qt::Key_Escape);
        QTRY_COMPARE(QApplication::activeWindow(), m_opener.get());
        QVERIFY(h->isVisible());
        QVERIFY(h->holds_grab());
        // The grab holds the pointer, not the keyboard: the opener takes typing again.
        m_opener_box->setFocus();
        for (char ch : {'t', 'y', 'p', 'e', 'd'})
            QTest::keyClick(m_opener->windowHandle(), ch);
        QCOMPARE(m_opener_box->text(), QStringLiteral("typed"));
        user_click(m_opener_button);
        QCOMPARE(m_opener_clicks, 0);
    }

    void missingPicture_data() {
        QTest::addColumn<Opener>("open");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<int>("labels"); // texts built before the failure
        QTest::newRow("moreinfo header") << open_info << QStringLiteral("pictures/micro.png") << 1;
        QTest::newRow("moreinfo info icon")
            << open_info << QStringLiteral("pictures/iicon.png") << 5;
        QTest::newRow("moreinfo last") << open_info << QStringLiteral("pictures/started.png") << 11;
        QTest::newRow("morekeyword bulb")
            << open_keyword << QStringLiteral("pictures/lightbulb.png") << 2;
    }
    void missingPicture() {
        QFETCH(Opener, open);
        QFETCH(QString, picture);
        QFETCH(int, labels);
        QPointer<HelpWindow> h;
        {
            BrokenResources broken({picture});
            QVERIFY_THROWS_EXCEPTION(Failure, open(broken.services(), m_opener.get()));
        }
        h = m_opener->findChild<HelpWindow*>();
        QVERIFY(h);
        // On screen as far as it was built, without the grab.
        QVERIFY(h->isVisible());
        QVERIFY(!h->holds_grab());
        int built = 0;
        for (QLabel* l : h->findChildren<QLabel*>())
            built += l->pixmap().isNull() ? 1 : 0;
        QCOMPARE(built, labels);
        user_click(m_opener_button);
        QCOMPARE(m_opener_clicks, 1);

        h->windowHandle()->close();
        QTRY_COMPARE(QApplication::activeWindow(), m_opener.get());
        flush_deletes();
        QVERIFY(!h);
    }
};

QTEST_MAIN(TestHelpWindows)
#include "test_helpwindows.moc"
