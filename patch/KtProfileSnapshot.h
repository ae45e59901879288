#pragma once
// A private-profile file read once and looked up from memory, by the same rules as the profile
// reader of platform/Profile.h (names without regard to ASCII letter case, blanks around '='
// trimmed, a value in matching quotes unquoted, ';' lines skipped, the first section of a name
// and the first key in it win, missing file/section/key gives the default).
// A patch information file holds one key per file record; reading the whole file again for
// each of thousands of keys made the load of a large patch take minutes.
#include <cstdint>
#include <string>
#include <unordered_map>

class KtProfileSnapshot {
  public:
    // Reads the file now; a file that cannot be read answers every look-up with its default.
    explicit KtProfileSnapshot(const std::string& path);

    // GetPrivateProfileStringA with a buffer of bufferSize bytes: at most bufferSize - 1 bytes.
    std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          uint32_t bufferSize) const;
    // GetPrivateProfileIntA: optional sign and the leading decimal digits (32-bit wrap-around),
    // 0 when the value does not start with a number, the default when the key is missing.
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;

  private:
    using KeyMap = std::unordered_map<std::string, std::string>; // folded key -> unquoted value
    bool Find(const std::string& section, const std::string& key, std::string& value) const;

    std::unordered_map<std::string, KeyMap> m_mapSections; // folded name -> its first section's keys
};
