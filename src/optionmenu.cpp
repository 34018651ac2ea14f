#include "optionmenu.h"

#include <QAction>
#include <QMenu>

TextVariable::TextVariable(QString value, QObject* parent)
    : QObject(parent), m_value(std::move(value)) {}

void TextVariable::set(const QString& value) {
    m_value = value;
    Q_EMIT changed(m_value);
}

OptionMenu::OptionMenu(TextVariable* variable, QWidget* parent)
    : QPushButton(parent), m_variable(variable), m_menu(new QMenu(this)) {
    setMenu(m_menu);
    setText(variable->get());
    connect(variable, &TextVariable::changed, this, &QPushButton::setText);
}

void OptionMenu::delete_all() {
    m_menu->clear();
}

void OptionMenu::add_entry(const QString& name) {
    // Menu texts treat '&' as a mnemonic; double it so the name shows exactly.
    QString shown = name;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = m_menu->addAction(shown);
    action->setData(name);
    connect(action, &QAction::triggered, m_variable, [v = m_variable, name] { v->set(name); });
}

QStringList OptionMenu::entry_names() const {
    QStringList names;
    for (const QAction* a : m_menu->actions())
        names << a->data().toString();
    return names;
}

void OptionMenu::choose(int index) {
    const auto actions = m_menu->actions();
    if (index >= 0 && index < actions.size())
        actions[index]->trigger();
}
