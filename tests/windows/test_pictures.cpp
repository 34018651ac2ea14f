// The pictures the build made ahead are, pixel for pixel, what the windows made at every
// start from the picture files themselves.
#include "testservices.h"
#include "windows/look.h"
#include "windows/pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

class TestPictures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void made_as_shown_data() {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < pictures::all().size(); ++i)
            QTest::newRow(qPrintable(pictures::made_file(pictures::all()[i])))
                << static_cast<int>(i);
    }
    void made_as_shown() {
        QFETCH(int, index);
        const pictures::Shown& shown = pictures::all()[static_cast<size_t>(index)];
        const Services services = test_services();
        QVERIFY(QFileInfo::exists(services.resource(pictures::made_file(shown))));

        const QImage loaded = look::shown_picture(services, shown).toImage();
        const QImage at_run_time =
            pictures::apply(shown, look::load_picture(services, shown.file)).toImage();
        QCOMPARE(loaded.format(), at_run_time.format());
        QCOMPARE(loaded, at_run_time);
    }

    // Every picture made is one the windows show.
    void nothing_else_is_made() {
        QStringList expected;
        for (const pictures::Shown& shown : pictures::all())
            expected << QFileInfo(pictures::made_file(shown)).fileName();
        expected.sort();
        QCOMPARE(
            QDir(QStringLiteral(VOCADECK_RESOURCE_DIR "/pictures/shown")).entryList(QDir::Files),
            expected);
    }
};

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
