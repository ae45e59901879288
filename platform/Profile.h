#pragma once
// Private-profile INI files with the Windows rules: section and key names case-insensitive,
// blanks around '=' trimmed, a value in matching quotes unquoted, ';' starts a comment line,
// first match wins, value cut to buffer size - 1, missing file/section/key gives the default.
// Paths may use '\' as separator; it is turned into '/' where the path meets the file system.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace platform {

// A profile file read once and looked up from memory. The functions below read the file again
// on each call; a reader of many keys keeps a snapshot instead (a patch information file holds
// one key per file record, and reading it again for each of thousands took minutes).
class ProfileSnapshot {
  public:
    // Reads the file now; one that cannot be read (missing, no regular file, over 32 MiB)
    // answers every look-up with its default.
    explicit ProfileSnapshot(const std::string& file);

    // GetPrivateProfileStringA with a buffer of bufferSize bytes: at most bufferSize - 1 bytes.
    std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          uint32_t bufferSize = 260) const;
    // GetPrivateProfileIntA, as GetProfileInt below.
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;

  private:
    using KeyMap = std::unordered_map<std::string, std::string>; // folded key -> unquoted value
    bool Find(const std::string& section, const std::string& key, std::string& value) const;

    std::unordered_map<std::string, KeyMap> m_mapSections; // folded name -> its first section's keys
};

// GetPrivateProfileStringA: copies at most size - 1 bytes into buffer (always terminated when
// size > 0) and returns the number of bytes copied, without the terminator.
uint32_t GetProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          char* buffer, uint32_t size, const std::string& file);

// Convenience form with a buffer of bufferSize bytes (so at most bufferSize - 1 bytes of text).
std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue, const std::string& file,
                             uint32_t bufferSize = 260);

// GetPrivateProfileIntA: the leading decimal number of the value (an optional sign allowed, 32-bit
// wrap-around), 0 when the value does not start with a number, the default when the key is missing.
int GetProfileInt(const std::string& section, const std::string& key, int defaultValue,
                  const std::string& file);

// WritePrivateProfileString: sets (or adds) the key, creating section and file as needed.
// Written atomically (temporary sibling, then rename). Texts are UTF-8.
bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file);

} // namespace platform
