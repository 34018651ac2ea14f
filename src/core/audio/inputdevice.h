#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The microphones PortAudio offers, and the one the setting audio/input_device chooses.
// Both need the audio library initialised (an AudioLibrary alive).

struct InputDevice {
    int index = -1; // PortAudio's device index
    QString name;
    bool is_default = false;
};

// Every device with at least one input channel, in PortAudio's order.
std::vector<InputDevice> input_devices();

// The lines `vocadeck --list-microphones` prints: one device a line, the default marked.
QStringList microphone_list();

// The device to open for `choice` (the setting's value): empty means the system's
// default input; otherwise the device whose name equals it, ignoring case, or else the
// first whose name holds it. Throws Failure naming the setting and listing the devices
// when none fits.
int choose_input_device(const QString& choice);
