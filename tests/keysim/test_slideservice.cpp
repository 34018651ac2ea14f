#include "core/keys/slideservice.h"

#include <QTest>

Q_DECLARE_METATYPE(Chord)

namespace {
const Chord today{Key::Command, Key::Shift, Key::Enter};
const Chord page_down{Key::PageDown};
const Chord page_up{Key::PageUp};
} // namespace

class SlideServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkToService_data();
    void linkToService();
    void everyServiceNamedOnce();
    void chordText_data();
    void chordText();
};

void SlideServiceTest::linkToService_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("service");
    QTest::addColumn<Chord>("start");
    QTest::addColumn<Chord>("next");
    QTest::addColumn<Chord>("previous");
    const Chord none;
    const auto row = [&](const char* tag, const char* address, const char* service,
                         const Chord& start, const Chord& next = page_down,
                         const Chord& previous = page_up) {
        QTest::newRow(tag) << QString::fromUtf8(address) << QString::fromUtf8(service) << start
                           << next << previous;
    };
    row("Google Slides", "https://docs.google.com/presentation/d/1AbC/edit#slide=id.p",
        "Google Slides", today);
    row("Google Slides, no scheme", "docs.google.com/presentation/d/x", "Google Slides", today);
    row("Google Slides, blanks around", "  https://docs.google.com/presentation/d/x  ",
        "Google Slides", today);
    row("Google Docs is no deck", "https://docs.google.com/document/d/x", "unknown link", today);
    row("PowerPoint, cloud.microsoft", "https://powerpoint.cloud.microsoft/open/x",
        "PowerPoint for the web", none);
    row("PowerPoint, officeapps", "https://powerpoint.officeapps.live.com/p/PowerPointFrame.aspx",
        "PowerPoint for the web", none);
    row("PowerPoint, SharePoint link", "https://contoso.sharepoint.com/:p:/g/abc",
        "PowerPoint for the web", none);
    row("SharePoint document", "https://contoso.sharepoint.com/:w:/g/abc", "unknown link", today);
    row("PowerPoint, 1drv.ms", "https://1drv.ms/p/s!abc", "PowerPoint for the web", none);
    row("Canva", "https://www.canva.com/design/DAF1/view", "Canva", none);
    row("Canva home is no deck", "https://www.canva.com/", "unknown link", today);
    row("Pitch", "https://pitch.com/v/my-deck-abc", "Pitch", none);
    row("Pitch app", "https://app.pitch.com/app/presentation/x", "Pitch", none);
    row("not Pitch", "https://notpitch.com/v/x", "unknown link", today);
    row("Keynote for iCloud", "https://www.icloud.com/keynote/0abcDEF#Deck", "Keynote for iCloud",
        none);
    row("iCloud Pages", "https://www.icloud.com/pages/0abc", "unknown link", today);
    row("Prezi", "https://prezi.com/p/abc/my-talk/", "Prezi", none);
    row("reveal.js on slides.com", "https://slides.com/someone/talk#/3", "reveal.js deck",
        {Key::F});
    row("slides.com home", "https://slides.com/", "unknown link", today);
    row("PDF", "https://example.com/talks/deck.pdf", "PDF", none);
    row("PDF, upper case, query", "http://127.0.0.1:8000/DECK.PDF?x=1#page=2", "PDF", none);
    row("PDF file", "file:///home/me/deck.pdf", "PDF", none);
    row("self-hosted deck", "https://talks.example.org/2024/", "unknown link", today);
    row("no address at all", "no saved slides", "unknown link", today);
    row("empty", "", "unknown link", today);
}

void SlideServiceTest::linkToService() {
    QFETCH(QString, address);
    QFETCH(QString, service);
    QFETCH(Chord, start);
    QFETCH(Chord, next);
    QFETCH(Chord, previous);
    const SlideService& found = slide_service(address);
    QCOMPARE(found.name, service);
    QVERIFY(found.start == start);
    QVERIFY(found.next == next);
    QVERIFY(found.previous == previous);
}

// The table's rows, Slidev's too (which no link reaches), each once.
void SlideServiceTest::everyServiceNamedOnce() {
    QStringList names;
    for (const SlideService& s : slide_services())
        names << s.name;
    QCOMPARE(names, (QStringList{QStringLiteral("Google Slides"),
                                 QStringLiteral("PowerPoint for the web"), QStringLiteral("Canva"),
                                 QStringLiteral("Pitch"), QStringLiteral("Keynote for iCloud"),
                                 QStringLiteral("Prezi"), QStringLiteral("reveal.js deck"),
                                 QStringLiteral("Slidev deck"), QStringLiteral("PDF")}));
    const SlideService& slidev = slide_services()[7];
    QVERIFY(slidev.start == Chord{Key::F});
    QVERIFY(slidev.next == Chord{Key::Right});
    QVERIFY(slidev.previous == Chord{Key::Left});
}

void SlideServiceTest::chordText_data() {
    QTest::addColumn<Chord>("chord");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << Chord{} << QStringLiteral("none");
    QTest::newRow("today's") << today << QStringLiteral("Ctrl+Shift+Enter");
    QTest::newRow("one key") << Chord{Key::F} << QStringLiteral("F");
    QTest::newRow("Page Down") << page_down << QStringLiteral("Page Down");
    QTest::newRow("Alt") << Chord{Key::Command, Key::Alt, Key::P} << QStringLiteral("Ctrl+Alt+P");
}

void SlideServiceTest::chordText() {
    QFETCH(Chord, chord);
    QFETCH(QString, text);
    QCOMPARE(chord_text(chord), text);
}

QTEST_GUILESS_MAIN(SlideServiceTest)
#include "test_slideservice.moc"
