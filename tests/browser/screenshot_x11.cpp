/*
 * Copies the X root window into a QImage pixel by pixel, opening and closing its own display
 * connection on each call. The image is null when no display opens or XGetImage returns nothing.
 */
#include "screenshot_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

QImage screen_shot() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    QImage shot;
    if (image) {
        shot = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
        // The pixel value is used as 0xRRGGBB, which fits the usual 24-bit visual; the top byte is
        // set to 0xff, as Format_RGB32 expects.
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                shot.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}
