#pragma once
// The device identifier and the gclid marker that every telemetry record carries. Both live in
// the game's per-user registry key; the identifier is made once from a hardware fingerprint and a
// fresh GUID and then only read.
#include <cstdint>
#include <string>

// Below HKEY_CURRENT_USER (the platform's current-user hive).
inline constexpr const char* GameSettingsKey = "SOFTWARE\\halvory\\ヴォルタニス";
inline constexpr const char* DeviceIdValueName = "deviceid_h1602965840";
inline constexpr const char* GclidValueName = "gclidshort";

// The stored identifier; when none is stored, a new one ("UNITYPC" U+0002 fingerprint U+0002
// GUID), stored as a binary value before it is returned. Read-or-create runs under one
// process-wide lock; nothing is cached, so a value written later by the game is seen.
std::wstring GetDeviceId();
// "gclid" U+0002 and the stored "gclidshort" text, or empty.
std::wstring GetGclid();

// Lower-case SHA-1 hex of the MAC address text followed by the disk serial text (empty when
// both are empty).
std::wstring BuildDeviceFingerprint();
// "00-1A-2B-3C-4D-5E" of the first suitable network interface, or empty.
std::string GetMacAddressText();
// The trimmed serial of the first fixed disk that yields an accepted one, or empty.
std::string GetDiskSerialText();
// A new random (version 4) GUID, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", or empty.
std::wstring NewGuidText();

// Reads one value of a key below HKEY_CURRENT_USER as text. Returns the value's type (see
// platform/Registry.h), or -1 (text untouched) when the key or value is missing or the value
// does not fit in 256 bytes. A binary value is taken as UTF-8 text up to its first zero byte.
int ReadRegistryText(const std::string& valueName, const std::string& keyPath, std::wstring& text);
// Writes one value below HKEY_CURRENT_USER, creating the key when needed. A binary value holds
// the UTF-8 bytes of the text without a terminator.
bool WriteRegistryValue(const std::string& valueName, const std::wstring& text, uint32_t type,
                        const std::string& keyPath);

// The serial acceptance rule: trims everything that is not an ASCII letter or digit from both
// ends; accepted when something is left.
bool AcceptDiskSerial(const std::string& raw, std::string& serial);

// The hardware sources behind GetMacAddressText and GetDiskSerialText, with their roots as
// parameters ("/sys/class/net"; "/sys/block" and "/run/udev/data").
std::string GetMacAddressTextFrom(const std::string& sysClassNetDir);
std::string GetDiskSerialTextFrom(const std::string& sysBlockDir, const std::string& udevDataDir);
