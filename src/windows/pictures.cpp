/*
 * Turns original pictures into the forms the windows show, by keeping every n-th pixel or by
 * rescaling to a size. apply() carries out a Shown rule, and made_file() names the file for its
 * result, which look::shown_picture tries before it falls back to apply().
 */
#include "windows/pictures.h"

#include <QFileInfo>
#include <QImage>

namespace pictures {

QPixmap shrunk(const QPixmap& picture, int n) {
    // The loops below read each pixel as a QRgb, which needs 32 bits per pixel whatever the
    // picture's own format.
    const QImage source = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    // Rounds up, so a remainder still gives a pixel: width 100 with n = 30 gives 4, from columns
    // 0, 30, 60 and 90. The last column read stays inside the source; n must not be 0.
    const int w = (source.width() + n - 1) / n;
    const int h = (source.height() + n - 1) / n;
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y * n));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = in[x * n];
    }
    return QPixmap::fromImage(out);
}

QPixmap resized(const QPixmap& picture, int width, int height) {
    return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap apply(const Shown& shown, const QPixmap& original) {
    return shown.every ? shrunk(original, shown.every)
                       : resized(original, shown.size.width(), shown.size.height());
}

QString made_file(const Shown& shown) {
    const QString rule =
        shown.every ? QStringLiteral("every%1").arg(shown.every)
                    : QStringLiteral("%1x%2").arg(shown.size.width()).arg(shown.size.height());
    // "pictures/goback.png" with every 30 gives "pictures/shown/goback-every30.png". The folder is
    // dropped, so originals need distinct base names.
    return QStringLiteral("pictures/shown/%1-%2.png")
        .arg(QFileInfo(shown.file).completeBaseName(), rule);
}

const std::vector<Shown>& all() {
    // Built once, on the first call. An entry's numbers must equal those the window asks for, as
    // they are part of the copy's file name.
    static const std::vector<Shown> shown = [] {
        const auto every = [](const char* name, int n) {
            return Shown{QStringLiteral("pictures/%1.png").arg(QLatin1String(name)), n, {}};
        };
        const auto sized = [](const char* name, int w, int h) {
            return Shown{QStringLiteral("pictures/%1.png").arg(QLatin1String(name)), 0, {w, h}};
        };
        return std::vector<Shown>{
            // every window's header
            sized("micro", 39, 35),
            // the cover
            sized("cover2", 290, 235),
            every("startbutton", 20),
            every("googleslide", 5),
            // the main window and the keyword window
            every("search", 15),
            every("moreinfo", 35),
            sized("arrow2", 16, 23),
            every("goback", 30),
            // the instruction windows
            sized("appleicon", 38, 34),
            sized("windowicon", 33, 30),
            sized("iicon", 38, 32),
            sized("clickicon", 28, 20),
            sized("started", 100, 30),
            sized("lightbulb", 38, 34),
        };
    }();
    return shown;
}

} // namespace pictures
