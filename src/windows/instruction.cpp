/*
 * Fills the main help window with numbered steps, words and small pictures at fixed pixel
 * positions. The constructor only names the frame; open_moreinfo goes through open_help_window,
 * which runs build() before it takes the grab. A picture that fails to load ends build() at that
 * point, so the elements after it are not created.
 */
#include "windows/instruction.h"

#include "windows/look.h"

#include <QLabel>

moreinfo::moreinfo(const Services& services, QWidget* p) : HelpWindow(services, p) {
    setObjectName(QStringLiteral("moreinfo"));
}

void moreinfo::build() {
    canvas1 = header();
    // Comes after header(), as the picture is taken from the label it returns.
    test1 = canvas1->pixmap();

    const QColor& g = look::grey;
    text(QStringLiteral("1. select your computer type"), 12, true, g, 15, 70);
    canvas2 = picture(QStringLiteral("pictures/appleicon.png"), 38, 34, 201, 65, 37, 45, test2);
    text(QStringLiteral("or"), 12, true, g, 240, 70);
    canvas3 = picture(QStringLiteral("pictures/windowicon.png"), 33, 30, 270, 67, 37, 45, test3);
    text(QStringLiteral("2. Insert the slide link"), 12, true, g, 15, 135);
    text(QStringLiteral("3. follow the instruction on the page"), 12, true, g, 15, 200);
    canvas4 = picture(QStringLiteral("pictures/iicon.png"), 38, 32, 245, 192, 37, 45, test4);
    text(QStringLiteral("4. click \"SAVE\" if you want to save the slide history"), 12, true, g, 15,
         265);
    text(QStringLiteral("next time opening the APP, you can find the"), 11, false, g, 55, 300);
    text(QStringLiteral("slide link from \"slide history\" "), 11, false, g, 80, 320);
    canvas5 = picture(QStringLiteral("pictures/clickicon.png"), 28, 20, 240, 319, 37, 45, test5);
    text(QStringLiteral("5. All set!  \"START PRESENTATION\" "), 12, true, g, 15, 370);
    text(QStringLiteral("6. To create your own word, click \"CREATE KEYWORD\""), 12, true, g, 15,
         435);
    text(QStringLiteral("Please follow the instruction on the next page "), 11, false, g, 55, 465);
    // Reaches past the window's bottom edge; the 100 x 30 picture inside shows whole.
    canvas6 = picture(QStringLiteral("pictures/started.png"), 100, 30, 135, 505, 100, 100, test6);

    // Names and canvases pair up by index, so a new canvas needs an entry in both arrays and a
    // higher loop bound. This runs last: a build() ended by a failed picture leaves the canvases
    // unnamed.
    const char* names[] = {"canvas2", "canvas3", "canvas4", "canvas5", "canvas6"};
    QLabel* canvases[] = {canvas2, canvas3, canvas4, canvas5, canvas6};
    for (int i = 0; i < 5; ++i)
        canvases[i]->setObjectName(QLatin1String(names[i]));
}

moreinfo* open_moreinfo(const Services& services, QWidget* opener) {
    return open_help_window<moreinfo>(services, opener);
}
