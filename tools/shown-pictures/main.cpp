// vocadeck-pictures SOURCE_DIR OUTPUT_DIR: writes each picture the windows show shrunk or
// rescaled (pictures::all()) as a small PNG of its own, OUTPUT_DIR/pictures/shown/NAME,
// from the files in SOURCE_DIR/pictures, by the very rules the windows apply.
#include "windows/pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vocadeck-pictures SOURCE_DIR OUTPUT_DIR\n");
        return 2;
    }
    // Pixmaps need a platform; the build has no display, and the pixel formats of this
    // one are those of the windows' screens.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir source(QString::fromLocal8Bit(argv[1]));
    const QDir output(QString::fromLocal8Bit(argv[2]));
    for (const pictures::Shown& shown : pictures::all()) {
        const QString from = source.filePath(shown.file);
        QImageReader reader(from);
        const QImage original = reader.read();
        if (original.isNull()) {
            std::fprintf(stderr, "vocadeck-pictures: cannot load %s: %s\n", qPrintable(from),
                         qPrintable(reader.errorString()));
            return 1;
        }
        const QString to = output.filePath(pictures::made_file(shown));
        QDir().mkpath(QFileInfo(to).path());
        // Not deflated: read at every start, a stored PNG decodes twice as fast.
        if (!pictures::apply(shown, QPixmap::fromImage(original)).save(to, "PNG", 100)) {
            std::fprintf(stderr, "vocadeck-pictures: cannot write %s\n", qPrintable(to));
            return 1;
        }
    }
    return 0;
}
