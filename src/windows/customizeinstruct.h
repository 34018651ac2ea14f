#pragma once

#include "windows/helpwindow.h"

#include <QPixmap>

class QLabel;

// The custom-keyword help window: how to fill in the keyword boxes.
class morekeyword : public HelpWindow {
    Q_OBJECT
public:
    // The frame only; open_morekeyword builds the content (see HelpWindow).
    morekeyword(const Services& services, QWidget* parent);
    void build() override;

    QLabel* canvas1 = nullptr;
    QPixmap test1;
    QLabel* canvas2 = nullptr;
    QPixmap test2;
};

// The keyword window's info button: opens a morekeyword over the opener with the
// input grab. Throws Failure when a picture is missing; the window then stays, without
// the grab.
morekeyword* open_morekeyword(const Services& services, QWidget* opener);
