#pragma once

#include <QImage>

// The whole screen of the X display, as the presenter would see it.
QImage screen_shot();
