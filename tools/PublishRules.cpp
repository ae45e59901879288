/*
 * Validates versions and list paths before anything is published and turns list paths into
 * file-system paths. The checks run in a fixed order, so the error names the first rule broken.
 * Version text gets a length check, then an ASCII character set, then a path-component test. List
 * paths get a relative-path safety test, a length limit, then forbidden characters and edge
 * blanks.
 */
#include "tools/PublishRules.h"

#include "common/SafePath.h"

namespace {

// Only ASCII is allowed. Taking unsigned char means every byte of 0x80 or above is refused.
bool IsVersionChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == '+';
}

} // namespace

bool CheckVersionText(const std::string& version, std::string& error) {
    if (version.empty()) {
        error = "the version is empty";
        return false;
    }
    // Length is checked before characters, so an overlong version is reported for its length even
    // if it also holds bad characters.
    if (version.size() > kMaxVersionLength) {
        error =
            "the version \"" + version + "\" is longer than " + std::to_string(kMaxVersionLength) + " bytes";
        return false;
    }
    for (unsigned char c : version) {
        if (!IsVersionChar(c)) {
            error = "the version \"" + version +
                    "\" holds a character that cannot be published (allowed: letters, digits, . - _ +)";
            return false;
        }
    }
    // The launcher builds "Game_<v>", "AutoPatch_<a>_<b>" and so on from it: it must be one
    // harmless path component.
    if (!IsSafePathComponent(version) || version == "." || version == "..") {
        error = "the version \"" + version + "\" is not a safe path component";
        return false;
    }
    return true;
}

bool CheckListPath(const std::string& path, std::string& error) {
    // The escape check comes first, so a path that leaves the game directory is reported as that
    // even when it is also too long.
    if (!IsSafeRelativePath(path)) {
        error = "the path \"" + path + "\" would leave the game directory";
        return false;
    }
    if (path.size() > kMaxListPathLength) {
        error = "the path \"" + path + "\" is longer than " + std::to_string(kMaxListPathLength) + " bytes";
        return false;
    }
    for (unsigned char c : path) {
        // Bytes below 0x20 and DEL are refused, while bytes of 0x80 and above pass.
        if (c < 0x20 || c == 0x7F) {
            error = "the path \"" + path + "\" holds a control character";
            return false;
        }
        if (c == ',' || c == '#' || c == '?') {
            error = "the path \"" + path + "\" holds '" + std::string(1, static_cast<char>(c)) +
                    "', which the launcher's lists and URLs cannot carry";
            return false;
        }
    }
    // Only blanks at either end are refused; blanks inside the path are allowed.
    if (path.front() == ' ' || path.back() == ' ') {
        error = "the path \"" + path + "\" begins or ends with a blank, which the list reader trims";
        return false;
    }
    return true;
}

// Example: root "/tmp/g" and "client\a.exe" give "/tmp/g/client/a.exe". An empty root gives
// "client/a.exe", a path relative to nothing.
std::string ListPathToFs(const std::string& root, const std::string& listPath) {
    std::string out = root;
    if (!out.empty() && out.back() != '/')
        out += '/';
    for (char c : listPath)
        out += (c == '\\') ? '/' : c;
    return out;
}
