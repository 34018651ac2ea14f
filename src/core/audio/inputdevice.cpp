#include "core/audio/inputdevice.h"

#include "core/base/failure.h"

#include <portaudio.h>

namespace {
QString comparable(const QString& name) {
    return name.trimmed().toCaseFolded();
}
} // namespace

std::vector<InputDevice> input_devices() {
    std::vector<InputDevice> devices;
    const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxInputChannels < 1)
            continue;
        devices.push_back({i, QString::fromUtf8(info->name), i == default_input});
    }
    return devices;
}

QStringList microphone_list() {
    QStringList lines;
    for (const InputDevice& d : input_devices())
        lines << (d.is_default ? QStringLiteral("* ") : QStringLiteral("  ")) + d.name;
    return lines;
}

int choose_input_device(const QString& choice) {
    if (choice.trimmed().isEmpty()) {
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice)
            throw Failure(QStringLiteral("cannot open the microphone (is one connected?): %1 (%2)")
                              .arg(QString::fromUtf8(Pa_GetErrorText(paDeviceUnavailable)))
                              .arg(paDeviceUnavailable));
        return device;
    }
    const std::vector<InputDevice> devices = input_devices();
    const QString wanted = comparable(choice);
    for (const InputDevice& d : devices) {
        if (comparable(d.name) == wanted)
            return d.index;
    }
    for (const InputDevice& d : devices) {
        if (comparable(d.name).contains(wanted))
            return d.index;
    }
    QStringList names;
    for (const InputDevice& d : devices)
        names << QLatin1Char('"') + d.name + QLatin1Char('"');
    throw Failure(QStringLiteral("the setting audio/input_device names \"%1\", but no microphone "
                                 "is called so; the microphones are: %2")
                      .arg(choice.trimmed(), names.isEmpty() ? QStringLiteral("none")
                                                             : names.join(QStringLiteral(", "))));
}
