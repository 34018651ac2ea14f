#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Replaces the microphone at the audio-system level: ALSA's default device becomes a
// `file` PCM that reads raw S16_LE 16 kHz mono samples, so PortAudio is exercised for
// real. Construct it before PortAudio initialises; each stream open starts the file
// again. The device reads as fast as it is asked and repeats the file's last 0.4 s at
// its end, so pad fixtures with silence.
class FileMicrophone {
public:
    // raw_file: headerless S16_LE 16 kHz mono.
    explicit FileMicrophone(const QString& raw_file);
    // Writes the samples to a raw file of its own first.
    explicit FileMicrophone(const QByteArray& samples);
    ~FileMicrophone();
    FileMicrophone(const FileMicrophone&) = delete;
    FileMicrophone& operator=(const FileMicrophone&) = delete;

    QString raw_file() const { return m_raw; }

    // A second microphone beside the default one, an ALSA PCM of that name fed from its
    // own samples (PortAudio lists it by this name).
    void add_device(const QString& name, const QByteArray& samples);

private:
    void install();
    QTemporaryDir m_dir;
    QString m_raw;
    QByteArray m_extra; // the further devices' definitions
    QByteArray m_previous_config;
    bool m_had_previous = false;
};

// No microphone at all: ALSA's default device cannot be opened.
class NoMicrophone {
public:
    NoMicrophone();
    ~NoMicrophone();

private:
    QTemporaryDir m_dir;
    QByteArray m_previous_config;
    bool m_had_previous = false;
};
