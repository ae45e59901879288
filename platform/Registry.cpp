/*
 * Maps registry operations onto a directory tree. Each '\'-separated key component is folded to
 * lower case and percent-escaped into a directory name below the hive root. A key's values live in
 * one text file, which LoadValues reads whole and SaveValues rewrites whole. Writers go through
 * EnsureKey, which builds missing key directories one level at a time, each under a temporary name
 * that is then renamed into place. Key deletion first renames the key into a temporary folder and
 * then removes it. A process-wide recursive mutex serialises value reads and rewrites and the
 * creation and removal of keys.
 */
#include "platform/Registry.h"

#include "platform/Codepage.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// On-disk form: one directory per key. A subkey's directory is named after its name folded to
// lower case and escaped (so names differing only in case meet, and no name can reach outside
// its parent); the name as it was created sits in the key's ".name" file. The key's values are
// in ".values": one line per value, "<type> :<name> :<data>", names and texts escaped, binary
// data in hex. Escaped names never begin with '.', so the metadata files cannot collide.

namespace platform {

namespace {

constexpr const char* kNameFile = ".name";
constexpr const char* kValuesFile = ".values";
// Written as the first line of every values file. LoadValues skips it only on the first line, and
// a file without it is still read line by line.
constexpr const char* kValuesHeader = "ktregistry 1";

// Every registry change in this process goes through this lock; each file is replaced whole.
std::recursive_mutex g_mutex;

// Only ASCII A-Z are folded. Bytes of multi-byte UTF-8 stay as they are, so letter case still
// matters for non-ASCII letters.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Fold(const std::string& s) {
    std::string out = s;
    std::transform(out.begin(), out.end(), out.begin(), FoldAscii);
    return out;
}

// Folding keeps the length, so the size comparison is only a cheap early exit before the two
// copies are folded.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

const char kHex[] = "0123456789ABCDEF";

// Accepts both letter cases, so lower-case hex in a file still decodes, although Escape and
// HexEncode only emit upper case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Percent-escape: letters, digits, '-', '_', '{', '}' and bytes of multi-byte UTF-8 stay;
// everything else (including '.', '/', '%', blanks and control bytes) becomes %XX.
std::string Escape(const std::string& s) {
    // Example: "My.Key" becomes "My%2EKey". '.' is 0x2E, giving kHex[2] and kHex[14]. Because '.'
    // is always escaped, an escaped name also never collides with the .new- and .del- temporaries,
    // which RegEnumSubkeys skips by their leading dot.
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '{' || c == '}' || c >= 0x80;
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // A '%' must be followed by two hex digits of either case. "A%2Eb" gives "A.b", while
        // "50%" or "%G1" returns false and the caller skips that line or directory entry.
        if (i + 2 >= s.size() || HexDigit(s[i + 1]) < 0 || HexDigit(s[i + 2]) < 0) {
            return false;
        }
        out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
        i += 2;
    }
    return true;
}

// Splits "A\B\C" into components. Refuses empty components and anything that could mean a
// different place on the file system ("." , "..", '/', control bytes). One leading or trailing
// '\' is tolerated.
bool SplitKeyPath(const std::string& keyPath, std::vector<std::string>& parts) {
    // Example: "\Software\Game\" yields {"Software", "Game"}. A path with an empty middle
    // component or a ".." component is refused. Only one separator is trimmed at each end, so a
    // path starting with two backslashes fails on its empty first part. An empty result means the
    // hive root.
    parts.clear();
    std::string path = keyPath;
    if (!path.empty() && path.front() == '\\') {
        path.erase(0, 1);
    }
    if (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    if (path.empty()) {
        return true; // the hive root itself
    }
    size_t start = 0;
    while (true) {
        const size_t sep = path.find('\\', start);
        std::string part = path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (part.empty() || part == "." || part == ".." || part.size() > 255) {
            return false;
        }
        for (char ch : part) {
            if (ch == '/' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
                return false;
            }
        }
        parts.push_back(std::move(part));
        if (sep == std::string::npos) {
            break;
        }
        start = sep + 1;
    }
    return true;
}

// Uses lstat, so a symbolic link is never taken for a key directory, even one that points at a
// directory.
bool IsDir(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates missing parents first by recursing on the part before the last '/'. EEXIST is tolerated,
// so a directory made meanwhile elsewhere still counts. The closing IsDir rejects a path that
// exists but is not a real directory.
bool MakeDirs(const std::string& path) {
    if (IsDir(path)) {
        return true;
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) {
        return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return IsDir(path);
}

std::string UserRegistryBase() {
    if (const char* root = std::getenv("KT_REGISTRY_ROOT"); root && root[0] != '\0') {
        std::string r = ToFsPath(root);
        // Trailing slashes are stripped so that appending "/HKCU" gives a single separator. The
        // size > 1 guard keeps a root of "/" intact.
        while (r.size() > 1 && r.back() == '/') {
            r.pop_back();
        }
        return r;
    }
    return RoamingAppDataDir() + "/ktlauncher/registry";
}

// Example: parts {"Software", "My Game"} give ROOT/software/my%20game, since a blank is 0x20. The
// hive root itself is used unescaped.
std::string KeyDir(RegHive hive, const std::vector<std::string>& parts) {
    std::string dir = RegistryHiveRoot(hive);
    for (const std::string& part : parts) {
        dir += '/';
        dir += Escape(Fold(part));
    }
    return dir;
}

// Only computes the directory path. Nothing is read or created on disk, so callers check IsDir or
// call EnsureKey themselves.
bool ResolveKey(RegHive hive, const std::string& keyPath, std::string& dir,
                std::vector<std::string>* partsOut = nullptr) {
    std::vector<std::string> parts;
    if (!SplitKeyPath(keyPath, parts)) {
        return false;
    }
    dir = KeyDir(hive, parts);
    if (partsOut) {
        *partsOut = std::move(parts);
    }
    return true;
}

// A key's values file is small; one grown past this is damaged and reads as empty.
constexpr size_t kMaxValuesFileBytes = 16u << 20;

// Every file read here, values files and .name files alike, goes through the same 16 MiB cap.
bool ReadFile(const std::string& path, std::string& data) {
    return ReadFileLimited(path, kMaxValuesFileBytes, data);
}

// A value paired with its name as first written. Look-ups compare names through SameName.
struct StoredValue {
    std::string name;
    RegValue value;
};

// Writes two upper-case digits per byte, high nibble first, so {0x0A, 0xFF} becomes "0AFF". An
// empty vector gives an empty field, which HexDecode reads back as no bytes.
std::string HexEncode(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// An odd length or any non-hex digit fails. The bytes may already be partly filled at that point,
// but LoadValues then drops the whole value.
bool HexDecode(const std::string& hex, std::vector<uint8_t>& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Plain decimal digits that fit 32 bits; anything else is a damaged line.
bool ParseNumber(const std::string& text, uint32_t& number) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    // Ten digits can still exceed 32 bits (9999999999, for example), hence the 64-bit accumulator
    // and the range check. Signs, blanks and an empty field are refused.
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu) {
        return false;
    }
    number = static_cast<uint32_t>(n);
    return true;
}

// Reads the key's values; a missing file is an empty list. Lines that do not parse are skipped.
std::vector<StoredValue> LoadValues(const std::string& dir) {
    std::vector<StoredValue> values;
    std::string data;
    if (!ReadFile(dir + "/" + kValuesFile, data)) {
        return values;
    }
    std::istringstream in(data);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            first = false;
            if (line == kValuesHeader) {
                continue;
            }
        }
        // Example line: "4 :Volume :80" is a DWORD named Volume holding 80. In lines SaveValues
        // wrote, the first two spaces are the separators, because the type is plain digits and
        // Escape turns blanks in names into %20.
        const size_t sp1 = line.find(' ');
        const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos || line.compare(sp1 + 1, 1, ":") != 0 ||
            line.compare(sp2 + 1, 1, ":") != 0) {
            continue;
        }
        StoredValue v;
        if (!ParseNumber(line.substr(0, sp1), v.value.type)) {
            continue;
        }
        if (!Unescape(line.substr(sp1 + 2, sp2 - sp1 - 2), v.name)) {
            continue;
        }
        // The data runs to the end of the line. Escaped text and hex never contain '\n', so one
        // line per value holds.
        const std::string field = line.substr(sp2 + 2);
        std::string text;
        // The stored type number chooses how the data is read. Since unknown type numbers take the
        // hex branch here and in SaveValues, they survive a rewrite unchanged.
        switch (v.value.type) {
        case kRegDword:
            if (!ParseNumber(field, v.value.number)) {
                continue;
            }
            break;
        case kRegSz:
            if (!Unescape(field, text)) {
                continue;
            }
            v.value.text = Utf8ToWideString(text);
            break;
        default:
            // Binary and every other type keep their raw bytes.
            if (!HexDecode(field, v.value.bytes)) {
                continue;
            }
            break;
        }
        values.push_back(std::move(v));
    }
    return values;
}

// Rebuilds the whole file from the list in its order. An updated value therefore keeps its place,
// and a new name appears at the end.
bool SaveValues(const std::string& dir, const std::vector<StoredValue>& values) {
    std::string out = std::string(kValuesHeader) + "\n";
    for (const StoredValue& v : values) {
        out += std::to_string(v.value.type) + " :" + Escape(v.name) + " :";
        switch (v.value.type) {
        case kRegDword:
            out += std::to_string(v.value.number);
            break;
        case kRegSz:
            out += Escape(WideToUtf8String(v.value.text));
            break;
        default:
            out += HexEncode(v.value.bytes);
            break;
        }
        out += "\n";
    }
    return WriteFileAtomic(dir + "/" + kValuesFile, out, AtomicFileMode::OwnerOnly);
}

// Creates one key directory below an existing parent, complete with its ".name" file: built
// under a temporary name and renamed into place, so a key is never seen half made.
bool CreateKeyDir(const std::string& parentDir, const std::string& name, const std::string& dir) {
    if (IsDir(dir)) {
        return true;
    }
    std::string temp = parentDir + "/.new-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which is why the mutable buffer of temp is passed.
    if (mkdtemp(temp.data()) == nullptr) {
        return false;
    }
    const bool named = WriteFileAtomic(temp + "/" + kNameFile, name + "\n", AtomicFileMode::OwnerOnly);
    // Renaming onto an existing non-empty directory fails. When another creator has already placed
    // a key holding its .name, this call falls through to the cleanup and IsDir accepts that key.
    if (named && std::rename(temp.c_str(), dir.c_str()) == 0) {
        return true;
    }
    // Lost a race with another creator, or failed: tidy up and accept an existing key.
    const std::string nameFile = temp + "/" + kNameFile;
    unlink(nameFile.c_str());
    rmdir(temp.c_str());
    return IsDir(dir);
}

// Walks down from the hive root and creates each level with CreateKeyDir. Each new intermediate
// key gets a .name in the letter case given in this path, while an existing level keeps its own
// .name. Both callers hold g_mutex.
bool EnsureKey(RegHive hive, const std::string& keyPath, std::string& dir) {
    std::vector<std::string> parts;
    if (!ResolveKey(hive, keyPath, dir, &parts)) {
        return false;
    }
    std::string current = RegistryHiveRoot(hive);
    // The hive root is made with plain mkdir and has no .name file.
    if (!MakeDirs(current)) {
        return false;
    }
    for (const std::string& part : parts) {
        const std::string next = current + "/" + Escape(Fold(part));
        if (!CreateKeyDir(current, part, next)) {
            return false;
        }
        current = next;
    }
    return true;
}

// Works depth first. A missing path counts as removed, and files and symbolic links are unlinked,
// not followed. Entries are collected before any is removed, so the directory is not changed while
// it is being read.
bool RemoveTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlink(path.c_str()) == 0;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        return false;
    }
    bool ok = true;
    std::vector<std::string> entries;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            entries.push_back(name);
        }
    }
    closedir(d);
    for (const std::string& name : entries) {
        // ok is evaluated second, so removal of the remaining entries continues after an earlier
        // failure.
        ok = RemoveTree(path + "/" + name) && ok;
    }
    return rmdir(path.c_str()) == 0 && ok;
}

} // namespace

// The machine folder is chosen only when KT_REGISTRY_ROOT is unset or empty and the path is a real
// directory, not a symbolic link, that this process may write and search.
std::string RegistryHiveRoot(RegHive hive) {
    if (hive == RegHive::CurrentUser) {
        return UserRegistryBase() + "/HKCU";
    }
    if (const char* root = std::getenv("KT_REGISTRY_ROOT"); !(root && root[0] != '\0')) {
        const char* machine = "/etc/ktlauncher/registry/HKLM";
        if (IsDir(machine) && access(machine, W_OK | X_OK) == 0) {
            return machine;
        }
    }
    return UserRegistryBase() + "/HKLM";
}

bool RegKeyExists(RegHive hive, const std::string& keyPath) {
    std::string dir;
    // A malformed key path reports false, just like a missing key.
    return ResolveKey(hive, keyPath, dir) && IsDir(dir);
}

// The first stored value whose name matches, ignoring ASCII case, wins. A line that failed to
// parse is skipped, so that value reads as missing.
bool RegReadValue(RegHive hive, const std::string& keyPath, const std::string& valueName, RegValue& out) {
    std::string dir;
    if (!ResolveKey(hive, keyPath, dir)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!IsDir(dir)) {
        return false;
    }
    for (StoredValue& v : LoadValues(dir)) {
        if (SameName(v.name, valueName)) {
            out = std::move(v.value);
            return true;
        }
    }
    return false;
}

bool RegWriteValue(RegHive hive, const std::string& keyPath, const std::string& valueName,
                   const RegValue& value) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    std::string dir;
    if (!EnsureKey(hive, keyPath, dir)) {
        return false;
    }
    std::vector<StoredValue> values = LoadValues(dir);
    // Only the field that matches value.type is copied, which is also the only field SaveValues
    // writes for that type.
    RegValue stored;
    stored.type = value.type;
    if (value.type == kRegSz) {
        stored.text = value.text;
    } else if (value.type == kRegDword) {
        stored.number = value.number;
    } else {
        stored.bytes = value.bytes;
    }
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const StoredValue& v) { return SameName(v.name, valueName); });
    if (it != values.end()) {
        it->value = std::move(stored); // the name keeps the letter case it was created with
    } else {
        values.push_back(StoredValue{valueName, std::move(stored)});
    }
    return SaveValues(dir, values);
}

// Returns false both when the key or value is missing and when the rewrite fails. Deleting the
// last value leaves a file holding only the header.
bool RegDeleteValue(RegHive hive, const std::string& keyPath, const std::string& valueName) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    std::string dir;
    if (!ResolveKey(hive, keyPath, dir) || !IsDir(dir)) {
        return false;
    }
    std::vector<StoredValue> values = LoadValues(dir);
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const StoredValue& v) { return SameName(v.name, valueName); });
    if (it == values.end()) {
        return false;
    }
    values.erase(it);
    return SaveValues(dir, values);
}

bool RegCreateKey(RegHive hive, const std::string& keyPath) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    std::string dir;
    // Also succeeds when the key already exists, since CreateKeyDir accepts an existing directory.
    return EnsureKey(hive, keyPath, dir);
}

bool RegDeleteKeyTree(RegHive hive, const std::string& keyPath) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    std::vector<std::string> parts;
    std::string dir;
    // The hive itself is not a key that can be deleted.
    if (!ResolveKey(hive, keyPath, dir, &parts) || parts.empty() || !IsDir(dir)) {
        return false;
    }
    // Move the key out of sight in one step, then remove it at leisure.
    const std::string parent = dir.substr(0, dir.find_last_of('/'));
    std::string doomed = parent + "/.del-XXXXXX";
    // The .del- folder sits in the key's own parent and starts with '.', so RegEnumSubkeys never
    // lists it. After the rename the key path no longer resolves, and the result does not depend
    // on RemoveTree.
    if (mkdtemp(doomed.data()) == nullptr) {
        return false;
    }
    const std::string target = doomed + "/key";
    if (std::rename(dir.c_str(), target.c_str()) != 0) {
        rmdir(doomed.c_str());
        return false;
    }
    RemoveTree(doomed);
    return true;
}

bool RegEnumSubkeys(RegHive hive, const std::string& keyPath, std::vector<std::string>& names) {
    names.clear();
    std::string dir;
    if (!ResolveKey(hive, keyPath, dir)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    std::vector<std::string> entries;
    while (const dirent* e = readdir(d)) {
        // Skips .name, .values and the .new- and .del- temporaries. Escaped subkey names never
        // start with '.'.
        if (e->d_name[0] != '.') {
            entries.push_back(e->d_name);
        }
    }
    closedir(d);
    for (const std::string& entry : entries) {
        const std::string sub = dir + "/" + entry;
        if (!IsDir(sub)) {
            continue;
        }
        std::string name;
        // The name comes from the subkey's .name without its newline. When that file is missing or
        // unreadable, the directory name is unescaped instead, which gives the folded, lower-case
        // form.
        if (ReadFile(sub + "/" + kNameFile, name) && !name.empty() && name.back() == '\n') {
            name.pop_back();
        } else if (!Unescape(entry, name)) {
            continue;
        }
        names.push_back(name);
    }
    // The registry's order: alphabetical without regard to letter case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Example: "beta", "Alpha" and "alpha" sort as "Alpha", "alpha", "beta". Folded order
        // comes first, and byte order breaks ties ('A' < 'a').
        const std::string fa = Fold(a), fb = Fold(b);
        return fa != fb ? fa < fb : a < b;
    });
    return true;
}

} // namespace platform
