#pragma once

// The cover's slide-service button: opens the presentation list (the setting
// slides/presentation_list_url) in the default browser and returns at once.
void open_webbrowser();
