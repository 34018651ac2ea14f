#pragma once

#include <QString>
#include <optional>

// The user's settings file: $XDG_CONFIG_HOME/vocadeck/vocadeck.conf (~/.config/... when
// the variable is unset), INI format. It is read fresh on every call so that an edit
// takes effect at the next start without restarting the program.
QString settings_file_path();

// One setting ("section/key") exactly as written in the settings file: commas,
// semicolons and backslashes are part of the value. A value in double quotes (as
// QSettings writes one holding a comma) loses its quotes and QSettings' backslash
// escapes. Empty when the setting is not there. Throws Failure naming the setting and
// the file, never the value, when the value cannot be read, and when the file exists
// but cannot be read.
std::optional<QString> setting_value(const QString& key);

// The web slide service's presentation list (slides/presentation_list_url).
QString presentation_list_url();

// The microphone to listen on (audio/input_device): a device's name or part of it; empty
// for the system's default input.
QString input_device_setting();

enum class ProtocolVersion { V2, V3 };

// Everything the custom listener needs from the settings, checked.
struct SpeechSettings {
    ProtocolVersion protocol = ProtocolVersion::V3;
    QString host;        // host name or address, with an optional :port
    QString api_key;     // 32 lower-case hex characters; never printed
    QString extra_roots; // optional PEM file of further trusted roots
    bool keyterms = true;
};

// Throws Failure, before anything connects, when the protocol is unknown, the host is
// not a host name or address with an optional port, the key is missing or malformed,
// or the file that holds the key is readable by other users.
// Messages name the setting and the file, never the key's value.
SpeechSettings speech_settings();
