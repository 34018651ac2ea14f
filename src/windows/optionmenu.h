#pragma once

#include <QObject>
#include <QPushButton>
#include <QString>

class QMenu;

// A text variable that widgets show and that actions read and set (the history
// menu's current text, value_inside).
class TextVariable : public QObject {
    Q_OBJECT
public:
    explicit TextVariable(QString value = {}, QObject* parent = nullptr);
    const QString& get() const { return m_value; }
    void set(const QString& value);

Q_SIGNALS:
    void changed(const QString& value);

private:
    QString m_value;
};

// A button that shows its text variable and pops up a menu of entries; choosing an
// entry sets the variable to the entry's name.
class OptionMenu : public QPushButton {
    Q_OBJECT
public:
    OptionMenu(TextVariable* variable, QWidget* parent);
    TextVariable* variable() const { return m_variable; }
    void delete_all();
    void add_entry(const QString& name);
    QStringList entry_names() const;
    // Chooses an entry as a click on it would; out of range does nothing.
    void choose(int index);

private:
    TextVariable* m_variable;
    QMenu* m_menu;
};
