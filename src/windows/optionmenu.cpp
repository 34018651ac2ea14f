/*
 * Keeps a button's text in step with a text variable. Choosing a menu entry only sets the
 * variable, whose changed signal then updates the button, so a set() from elsewhere shows too.
 */
#include "windows/optionmenu.h"

#include <QAction>
#include <QMenu>

namespace {
// Button and menu texts take '&' as a keyboard shortcut; doubled, it shows as itself.
QString literal(QString text) {
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}
} // namespace

TextVariable::TextVariable(QString value, QObject* parent)
    : QObject(parent), m_value(std::move(value)) {}

void TextVariable::set(const QString& value) {
    m_value = value;
    Q_EMIT changed(m_value);
}

OptionMenu::OptionMenu(TextVariable* variable, QWidget* parent)
    : QPushButton(parent), m_variable(variable), m_menu(new QMenu(this)) {
    setMenu(m_menu);
    // The signal reports later changes only, so the starting text is set here.
    setText(literal(variable->get()));
    connect(variable, &TextVariable::changed, this,
            [this](const QString& value) { setText(literal(value)); });
}

void OptionMenu::delete_all() {
    m_menu->clear();
}

void OptionMenu::add_entry(const QString& name) {
    QAction* action = m_menu->addAction(literal(name));
    // Keeps the name as given, since the action's text has each '&' doubled; entry_names() reads
    // this back.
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
