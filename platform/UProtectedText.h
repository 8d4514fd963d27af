// Secrets kept for the current user only (the time-setting access code, the updater's proxy
// password): encrypted with libsodium's secret box under a random per-user key kept in a
// 0600 file of a 0700 folder, so a settings file that is copied or shown reveals nothing.
#pragma once

#include <string>

// The key file: $XDG_CONFIG_HOME (else $HOME/.config) + "/QUARN Ovrance/secret.key".
std::string ProtectedTextKeyFile();

// "sodium:" followed by the hexadecimal nonce and cipher text; empty for an empty text, and
// empty when no key could be made (the secret is then not stored at all).
std::string ProtectText(const std::string& plain);
// The same, false when this user's key cannot be had (its file empty, damaged or unreadable,
// its folder cannot be made): `reason` says why, and a stored value must then stay as it is.
bool ProtectText(const std::string& plain, std::string& stored, std::string& reason);

// The plain text of a stored value; false when it is not a protected text or it does not
// open with this user's key (another machine, a damaged value).
bool UnprotectText(const std::string& stored, std::string& plain);

// True for a text in the stored form of ProtectText.
bool IsProtectedText(const std::string& stored);
