#pragma once

struct Services;

// The cover's slide-service button: opens the presentation list (the setting
// slides/presentation_list_url) with the services' opener (the default browser) and
// returns at once.
void open_webbrowser(const Services& services);
