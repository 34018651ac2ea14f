#pragma once

#include <QList>
#include <QPointer>
#include <QWindow>

// While a START action runs (start sequence and listening run), no window of the program
// takes the keyboard focus, by a click or otherwise: the keys must keep reaching the
// browser. The windows still repaint. Each window is given back its focus rule at the end.
class FocusHold {
public:
    FocusHold();
    ~FocusHold();
    FocusHold(const FocusHold&) = delete;
    FocusHold& operator=(const FocusHold&) = delete;

private:
    QList<QPointer<QWindow>> m_windows;
};
