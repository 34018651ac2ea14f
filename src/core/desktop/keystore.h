#pragma once

#include <QString>

// The speech service's key in the desktop's keyring (QtKeychain: the Secret Service on
// Linux, the Keychain on macOS, the Credential Manager on Windows), under the service
// "vocadeck". The key itself never appears in a message.

struct StoredKey {
    enum class State { Found, Missing, NoKeyring };
    State state = State::Missing;
    QString key;     // when Found
    QString problem; // when NoKeyring: what the keyring said
};

// Looks the key up; never throws.
StoredKey read_speech_key();
// Throws Failure when the keyring cannot take it.
void store_speech_key(const QString& key);
// Removes the key; returns whether there was one. Throws Failure when there is no keyring.
bool forget_speech_key();

// The form every key has: 32 lower-case hexadecimal characters.
bool is_speech_key(const QString& text);
