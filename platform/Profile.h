#pragma once
// Private-profile INI files with the Windows rules: section and key names case-insensitive,
// blanks around '=' trimmed, a value in matching quotes unquoted, ';' starts a comment line,
// first match wins, value cut to buffer size - 1, missing file/section/key gives the default.
// Paths may use '\' as separator; it is turned into '/' where the path meets the file system.
#include <cstdint>
#include <string>

namespace platform {

// GetPrivateProfileStringA: copies at most size - 1 bytes into buffer (always terminated when
// size > 0) and returns the number of bytes copied, without the terminator.
uint32_t GetProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          char* buffer, uint32_t size, const std::string& file);

// Convenience form with a buffer of bufferSize bytes (so at most bufferSize - 1 bytes of text).
std::string GetProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                             const std::string& file, uint32_t bufferSize = 260);

// GetPrivateProfileIntA: the leading decimal number of the value (an optional '-' allowed),
// 0 when the value does not start with a number, the default when the key is missing.
int GetProfileInt(const std::string& section, const std::string& key, int defaultValue, const std::string& file);

// WritePrivateProfileString: sets (or adds) the key, creating section and file as needed.
// Written atomically (temporary sibling, then rename). Texts are UTF-8.
bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file);

} // namespace platform
