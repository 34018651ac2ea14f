#pragma once

class QWidget;

// Shows a window again (also from minimised), raises it and gives it the keyboard focus.
void show_and_focus(QWidget* window);
