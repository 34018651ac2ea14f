/*
 * Builds a window as a column of rows. Each element gets a row widget of its own, whose layout
 * margins are the outer padding and whose alignment or stretching sets its width; label, rule and
 * standard_header all go through add for this. The rows share one layout on the window, which ends
 * in a stretch that must stay its last item.
 */
#include "windows/rows.h"

#include "windows/look.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

Rows::Rows(QWidget* window) : m_layout(new QVBoxLayout(window)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch(1); // rows pack from the top; what is left stays empty below
}

QWidget* Rows::add(QWidget* element, Qt::Alignment alignment, Pad outer, bool fill_x) {
    auto* row = new QWidget(m_layout->parentWidget());
    // Adding the element to this layout makes it a child of the row, whatever parent it was
    // created with.
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(outer.left, outer.top, outer.right, outer.bottom);
    h->setSpacing(0);
    if (fill_x)
        h->addWidget(element);
    else
        h->addWidget(element, 0, alignment);
    // The stretch is the last item, so count() - 1 is the place just before it: 0 for the first
    // row, 1 for the second.
    m_layout->insertWidget(m_layout->count() - 1, row);
    row->lower(); // placed elements always lie above the rows, whenever they were made
    return element;
}

QLabel* Rows::label(QWidget* window, const QString& text, int size, int pad_x, int pad_y) {
    QLabel* l = look::label(window, text, size, false, look::grey);
    look::inner_padding(l, pad_x, pad_y);
    add(l, Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QWidget* Rows::rule(Pad outer) {
    auto* line = new QFrame(m_layout->parentWidget());
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setObjectName(QStringLiteral("rule"));
    return add(line, {}, outer, true);
}

QWidget* Rows::standard_header(const Services& services, QWidget* window) {
    QLabel* title =
        look::label(window, QStringLiteral("         vocadeck"), 18, true, look::accent);
    title->setObjectName(QStringLiteral("headerLabel"));
    look::inner_padding(title, 35, 8);
    add(title, Qt::AlignLeft | Qt::AlignTop);
    // The canvas gets no row, so it takes no height from the layout.
    QLabel* mic = look::canvas(
        window, look::resized_picture(services, QStringLiteral("pictures/micro.png"), 39, 35), 37,
        39);
    mic->setObjectName(QStringLiteral("headerCanvas"));
    look::place(mic, 24, 3, 37, 39);
    return mic;
}
