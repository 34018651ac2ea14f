#pragma once

#include <QString>
#include <QWidget>

class OptionMenu;
class QLineEdit;
class QPushButton;
class TextVariable;

// The naming dialog: asks for the name under which the main window's link is saved.
class nameslide : public QWidget {
    Q_OBJECT
public:
    nameslide(QWidget* parent, const QString& url, OptionMenu* menu, TextVariable* var);

    OptionMenu* menu;
    TextVariable* var;
    QWidget* parent;
    QLineEdit* urlEntry = nullptr;
    QString url;
    QPushButton* cancelbutton = nullptr;
    QPushButton* savedbutton = nullptr;

    void update_option_menu(const QStringList& new_choices);
    void saveslide();
    void closebutton();
};

// Opens a naming dialog over the main window for the link of this moment, with the
// input grab (application-modal); it deletes itself when closed.
void slidename(QWidget* main, const QString& link, OptionMenu* menu, TextVariable* var);
