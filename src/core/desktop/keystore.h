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

// A keyring that does not answer within a second gets the trace line "waiting for the
// keyring (it may ask to be unlocked or created)..."; one that does not answer within the
// patience counts as no keyring.
constexpr int KEYRING_NOTICE_MS = 1000;
constexpr int KEYRING_PATIENCE_MS = 60000;

// Looks the key up; never throws.
StoredKey read_speech_key(int patience_ms = KEYRING_PATIENCE_MS);
// Throws Failure when the keyring cannot take it.
void store_speech_key(const QString& key, int patience_ms = KEYRING_PATIENCE_MS);
// Removes the key; returns whether there was one. Throws Failure when there is no keyring.
bool forget_speech_key(int patience_ms = KEYRING_PATIENCE_MS);

// The form every key has: 32 lower-case hexadecimal characters.
bool is_speech_key(const QString& text);
