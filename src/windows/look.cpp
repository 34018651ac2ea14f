/*
 * Makes the fonts, labels, buttons and pictures that windows are put together from. load_fonts has
 * to run before montserrat() can find the family. Pictures come through shown_picture, which takes
 * a ready-made copy when one can be read and otherwise works from the original. New widgets belong
 * to the parent they are given, and place() sets them at fixed pixels above their siblings.
 */
#include "windows/look.h"

#include "core/base/failure.h"
#include "core/base/services.h"
#include "windows/pictures.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace look {

void load_fonts(const Services& services) {
    for (const char* file : {"fonts/Montserrat-Regular.ttf", "fonts/Montserrat-Bold.ttf"}) {
        const QString path = services.resource(QString::fromLatin1(file));
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            throw Failure(QStringLiteral("cannot load the font %1").arg(path));
        // montserrat() asks for the font by family name, and Qt quietly substitutes another font
        // for an unknown name; this check turns that into a failure at loading.
        if (!QFontDatabase::applicationFontFamilies(id).contains(family))
            throw Failure(QStringLiteral("the font %1 is not %2").arg(path, family));
    }
}

QFont montserrat(int size, bool bold) {
    QFont font(family);
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

// Labels draw with WindowText and buttons with ButtonText, so setting these roles together lets
// one helper serve both.
static void set_text_colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QLabel* label(QWidget* parent, const QString& text, int size, bool bold, const QColor& colour) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(montserrat(size, bold));
    set_text_colour(l, colour);
    inner_padding(l, 1, 1);
    return l;
}

void inner_padding(QLabel* label, int x, int y) {
    // A 2-pixel border, and a pixel more above and below than Qt's line height
    // (Montserrat's Windows line metrics), so that rows are as tall on every platform
    // and the placed words stay on their lines.
    constexpr int border = 2;
    constexpr int line_extra = 1;
    // With the (1, 1) that label() passes, the margins are 1 + 2 = 3 pixels left and right and 1 +
    // 2 + 1 = 4 above and below.
    label->setContentsMargins(x + border, y + border + line_extra, x + border,
                              y + border + line_extra);
}

QLabel* placed_word(QWidget* parent, const QString& text, double x, double y) {
    QLabel* l = label(parent, text, 11, true, accent);
    place(l, x, y);
    return l;
}

int characters_wide(const QWidget* widget, int characters, int extra) {
    // Measures the widget's current font, so set the font first. At an average width of 7 pixels,
    // 20 characters and an extra of 8 give 148.
    return widget->fontMetrics().averageCharWidth() * characters + extra;
}

QPushButton* button(QWidget* parent, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setFont(montserrat(11, true));
    set_text_colour(b, accent);
    // Qt makes buttons inside a QDialog auto-default, which lets Enter press them; this turns that
    // off.
    b->setAutoDefault(false);
    return b;
}

void setup_window(QWidget* window, int width, int height, bool white, const QString& title) {
    window->setWindowTitle(title);
    window->setFixedSize(width, height);
    if (white) {
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Qt::white);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
    }
}

QPixmap load_picture(const Services& services, const QString& relative_path) {
    const QString path = services.resource(relative_path);
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        throw Failure(
            QStringLiteral("cannot load the picture %1: %2").arg(path, reader.errorString()));
    return QPixmap::fromImage(image);
}

QPixmap shown_picture(const Services& services, const pictures::Shown& shown) {
    // Without the build's copy (resources laid out by hand, a picture missing from
    // pictures::all()) the window looks the same, only it starts slower.
    const QImage made = QImageReader(services.resource(pictures::made_file(shown))).read();
    if (!made.isNull())
        return QPixmap::fromImage(made);
    // load_picture throws when the original cannot be read either, so the message names the
    // original and not the copy.
    return pictures::apply(shown, load_picture(services, shown.file));
}

QPixmap shrunk_picture(const Services& services, const QString& relative_path, int n) {
    // n must be at least 1: a 0 here selects the rescaling rule, as in resized_picture below.
    return shown_picture(services, {relative_path, n, {}});
}

QPixmap resized_picture(const Services& services, const QString& relative_path, int width,
                        int height) {
    return shown_picture(services, {relative_path, 0, {width, height}});
}

QLabel* canvas(QWidget* parent, const QPixmap& picture, int width, int height, int dx, int dy) {
    auto* c = new QLabel(parent);
    c->setPixmap(picture);
    // A label centres its picture vertically by default; with top-left alignment the margins alone
    // set the picture's corner, at (dx, dy).
    c->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c->setContentsMargins(dx, dy, 0, 0);
    c->setFixedSize(width, height);
    return c;
}

QPushButton* picture_button(QWidget* parent, const QPixmap& picture, const QString& text) {
    // A flat button drawing only its picture; the text stays on the button for
    // accessibility but is never painted.
    class PictureButton : public QPushButton {
    public:
        PictureButton(const QPixmap& p, const QString& t, QWidget* w)
            : QPushButton(t, w), m_picture(p) {
            // Leaves 2 free pixels on each side at rest. Pressed, the picture moves by one pixel
            // to (3, 3) and still has 1 pixel left at the right and bottom, so it is not cut.
            setFixedSize(p.size() + QSize(4, 4));
            setFlat(true);
            setAutoDefault(false);
            setFont(montserrat(11, true));
            set_text_colour(this, accent);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            const QPoint offset = isDown() ? QPoint(3, 3) : QPoint(2, 2);
            painter.drawPixmap(offset, m_picture);
        }

    private:
        QPixmap m_picture;
    };
    return new PictureButton(picture, text, parent);
}

// Takes the widget's size from its contents, so text and font must be set before the call.
// Fractions are rounded: (146.2, 162.3) becomes (146, 162).
void place(QWidget* widget, double x, double y) {
    widget->adjustSize();
    widget->move(qRound(x), qRound(y));
    widget->raise();
}

// Fixes the given size instead of asking the contents for one, so later changes to them do not
// resize the widget.
void place(QWidget* widget, double x, double y, int width, int height) {
    widget->setFixedSize(width, height);
    widget->move(qRound(x), qRound(y));
    widget->raise();
}

} // namespace look
