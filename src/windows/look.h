#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

namespace pictures {
struct Shown;
}

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
struct Services;

// The program's look: Montserrat everywhere, the accent colour for the header, spoken
// words and buttons, grey for the other texts, white windows.
namespace look {

inline const QColor accent{0xF1, 0xAD, 0x3D};
inline const QColor grey{0x86, 0x86, 0x86};
inline const QString family = QStringLiteral("Montserrat");

// Registers the Montserrat files among the services' resources; fails when they cannot
// be loaded.
void load_fonts(const Services& services);

// Montserrat at a size in pixels (a point is a pixel, as at 72 dots per inch) on every
// screen: the words placed at fixed positions over the instruction lines must land on
// their rows whatever the screen's resolution.
QFont montserrat(int size, bool bold = false);

// A plain-text label: texts whose blanks matter must never be read as rich text.
// It has a 2-pixel border and 1 pixel of inner padding, which the rows' spacing counts on.
QLabel* label(QWidget* parent, const QString& text, int size, bool bold, const QColor& colour);
// Sets a label's inner padding (space between its text and its edge, border included).
void inner_padding(QLabel* label, int x, int y);
// A spoken word placed over the blank run of its line: bold 11, accent colour.
QLabel* placed_word(QWidget* parent, const QString& text, double x, double y);
// The width of an entry box or menu of the given number of characters in its own font.
int characters_wide(const QWidget* widget, int characters, int extra = 8);

// A push button with bold accent text, the look of every button of the program.
QPushButton* button(QWidget* parent, const QString& text);

// A fixed-size white top-level window titled "Vocadeck" (or another title).
void setup_window(QWidget* window, int width, int height, bool white = true,
                  const QString& title = QStringLiteral("Vocadeck"));

// Loads a picture file among the services' resources; fails with a message naming the file
// when it is missing or unreadable.
QPixmap load_picture(const Services& services, const QString& relative_path);
// A picture file as shown, from the copy the build made of it (pictures/shown/), else
// from the file itself; fails as load_picture does, naming the file.
QPixmap shown_picture(const Services& services, const pictures::Shown& shown);
// The picture file's every n-th pixel in each direction, as shown_picture makes it.
QPixmap shrunk_picture(const Services& services, const QString& relative_path, int n);
// The picture file smoothly rescaled to exactly width x height, as shown_picture makes it.
QPixmap resized_picture(const Services& services, const QString& relative_path, int width,
                        int height);

// A canvas of the given size showing the picture with its top-left corner at (dx, dy).
QLabel* canvas(QWidget* parent, const QPixmap& picture, int width, int height, int dx = 1,
               int dy = 1);
// A button that shows only its picture (its text is kept but never drawn).
QPushButton* picture_button(QWidget* parent, const QPixmap& picture, const QString& text);

// Places a widget at window pixels (x, y) above the stacked rows.
void place(QWidget* widget, double x, double y);
void place(QWidget* widget, double x, double y, int width, int height);

} // namespace look
