#include "windows/customizeinstruct.h"

#include "windows/look.h"

#include <QLabel>

morekeyword::morekeyword(const Services& services, QWidget* p) : HelpWindow(services, p) {
    setObjectName(QStringLiteral("morekeyword"));
}

void morekeyword::build() {
    canvas1 = header();
    test1 = canvas1->pixmap();

    const QColor& g = look::grey;
    text(QStringLiteral("Create your \"keyword\" with any word"), 13, true, g, 35, 63);
    canvas2 = picture(QStringLiteral("pictures/lightbulb.png"), 38, 34, 294, 60, 37, 45, test2);
    canvas2->setObjectName(QStringLiteral("canvas2"));
    text(QStringLiteral("* It can be word or sentence"), 12, false, g, 74, 87);
    text(QStringLiteral("\u2192 Insert the slide link"), 12, true, g, 15, 128);
    text(QStringLiteral("\u2192 type in any word you want for \"next slide\""), 12, true, g, 15,
         173);
    text(QStringLiteral("If you want multiple keyword, use"), 12, false, g, 64, 201);
    text(QStringLiteral("\",\" to seperate each word"), 12, false, g, 78, 228);
    text(QStringLiteral("\u2192 Same steps for other option"), 12, true, g, 15, 270);
    text(QStringLiteral("NOTE"), 13, true, look::accent, 15, 320);
    text(QStringLiteral("\u2192 One keyword will takes about 2.5 sec to function "), 12, false, g,
         15, 350);
    text(QStringLiteral("\u2192 If one of the box is empty, use the default keyword "), 12, false,
         g, 15, 385);
    text(QStringLiteral("\u2192 A complete sentence will takes about 3.5 sec "), 12, false, g, 15,
         420);
}

morekeyword* open_morekeyword(const Services& services, QWidget* opener) {
    return open_help_window<morekeyword>(services, opener);
}
