#pragma once
// A file-backed stand-in for the registry: hives of keys, each key holding named values
// (string, 32-bit number, binary) and subkeys. Key paths use '\' between components and are
// case-insensitive, like the real registry; value names too.
//
// Where it lives: the current-user hive under $XDG_CONFIG_HOME (or ~/.config) /ktlauncher/registry/HKCU,
// the machine hive under /etc/ktlauncher/registry/HKLM when writable, else beside the user hive
// (HKLM). The environment variable KT_REGISTRY_ROOT points both below one folder instead
// (ROOT/HKCU and ROOT/HKLM): tests, or a store shared with the game.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegHive { CurrentUser, LocalMachine };

enum RegType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegBinary = 3,
    kRegDword = 4,
};

struct RegValue {
    uint32_t type = kRegNone;
    std::wstring text;          // kRegSz
    uint32_t number = 0;        // kRegDword
    std::vector<uint8_t> bytes; // kRegBinary
};

// Folder that holds the given hive (created on demand by writers).
std::string RegistryHiveRoot(RegHive hive);

bool RegKeyExists(RegHive hive, const std::string& keyPath);
bool RegReadValue(RegHive hive, const std::string& keyPath, const std::string& valueName, RegValue& out);
// Creates the key (and its parents) when missing. Atomic per key.
bool RegWriteValue(RegHive hive, const std::string& keyPath, const std::string& valueName,
                   const RegValue& value);
bool RegDeleteValue(RegHive hive, const std::string& keyPath, const std::string& valueName);
bool RegCreateKey(RegHive hive, const std::string& keyPath);
bool RegDeleteKeyTree(RegHive hive, const std::string& keyPath);
// Names of the immediate subkeys, as they were created (original letter case), sorted.
bool RegEnumSubkeys(RegHive hive, const std::string& keyPath, std::vector<std::string>& names);

} // namespace platform
