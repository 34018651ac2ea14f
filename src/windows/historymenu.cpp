/*
 * Refills the history menu from a list of names; clearing resets and writes the history before the
 * menu is filled from it.
 */
#include "windows/historymenu.h"

#include "core/history/history.h"
#include "windows/optionmenu.h"

void update_option_menu(OptionMenu* menu, const QStringList& new_choices) {
    menu->variable()->set(select_text);
    menu->delete_all();
    for (const auto& n : new_choices)
        menu->add_entry(n);
}

void clearhistory(OptionMenu* menu) {
    slide_history().reset_to_placeholder();
    write_history();
    update_option_menu(menu, slide_history().names());
}
