#pragma once

#include <QStringList>

class OptionMenu;

// Lists new_choices in the menu and sets its variable to "select your slide".
void update_option_menu(OptionMenu* menu, const QStringList& new_choices);
// Empties the history to the placeholder, writes it, refreshes the menu.
void clearhistory(OptionMenu* menu);
