#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <vector>

// How the windows show their picture files, shared with the build's vocadeck-pictures,
// which makes every shown picture ahead into pictures/shown/: start-up then decodes a few
// small files instead of large ones it would shrink 20 to 35 times. Qt Gui only.
namespace pictures {

// A picture file as a window shows it: every n-th pixel, or smoothly rescaled.
struct Shown {
    QString file;  // relative to the resources: "pictures/startbutton.png"
    int every = 0; // keeps every n-th pixel when not 0, else
    QSize size;    // rescales to exactly this size
};

// Keeps every n-th pixel in each direction.
QPixmap shrunk(const QPixmap& picture, int n);
// Smoothly rescaled to exactly width x height.
QPixmap resized(const QPixmap& picture, int width, int height);
// The shown picture made from its file's picture.
QPixmap apply(const Shown& shown, const QPixmap& original);

// Where the build puts it, relative to the resources:
// "pictures/shown/startbutton-every20.png", "pictures/shown/cover2-290x235.png".
QString made_file(const Shown& shown);

// Every picture the windows show shrunk or rescaled.
const std::vector<Shown>& all();

} // namespace pictures
