#pragma once

#include <QMargins>
#include <Qt>

class QLabel;
class QString;
class QVBoxLayout;
class QWidget;
struct Services;

// Stacked rows laid out top to bottom, each with its alignment, its outer padding and,
// for labels, its inner padding; placed elements go above them (look::place).
// Outer padding of a row in pixels.
struct RowPad {
    int left = 0, right = 0, top = 0, bottom = 0;
};

class Rows {
public:
    explicit Rows(QWidget* window);

    using Pad = RowPad;
    // Adds a row; fill_x stretches the element to the row's width less its padding.
    QWidget* add(QWidget* element, Qt::Alignment alignment, Pad outer = Pad(), bool fill_x = false);
    // Adds a grey label row, anchored top-left, with its inner padding.
    QLabel* label(QWidget* window, const QString& text, int size, int pad_x, int pad_y);
    // Adds a horizontal rule across the width less the outer padding.
    QWidget* rule(Pad outer);
    // The standard header of every full-size window: the accent "vocadeck" label with the
    // microphone canvas (a picture among the services' resources) placed over it. Returns
    // the canvas.
    QWidget* standard_header(const Services& services, QWidget* window);

    static Pad pad(int x, int y) { return {x, x, y, y}; }

private:
    QVBoxLayout* m_layout;
};
