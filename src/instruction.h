#pragma once

#include <QWidget>

// The main help window.
class moreinfo : public QWidget {
    Q_OBJECT
public:
    explicit moreinfo(QWidget* parent);
    QWidget* parent;
    void on_closing();
};
