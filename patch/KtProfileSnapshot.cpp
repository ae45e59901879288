/*
 * Reads a private-profile file into memory once, then answers string and integer look-ups from
 * that copy. The constructor builds a map from folded section name to a map from folded key to
 * unquoted value. Find folds and trims its arguments the same way, and GetString and GetInt add
 * their default, truncation and number rules on top. A file that cannot be opened leaves the map
 * empty.
 */
#include "patch/KtProfileSnapshot.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Works on the range [begin, end), with end clamped to the text's size. For example, Trim(" a b ")
// gives "a b".
std::string Trim(const std::string& text, size_t begin = 0, size_t end = std::string::npos) {
    end = std::min(end, text.size());
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Names compare without regard to ASCII letter case; other bytes (UTF-8 texts) must match.
std::string Fold(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// "'x'" and "\"x\"" give x. A mismatched "\"x'" or a lone quote character is kept as it is.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

KtProfileSnapshot::KtProfileSnapshot(const std::string& path) {
    std::ifstream in(platform::ToFsPath(path), std::ios::binary);
    if (!in)
        return;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    KeyMap* current = nullptr; // keys before the first header, and in a repeated section, count for nothing
    // A UTF-8 byte-order mark at the very start is skipped.
    size_t pos = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        // Splitting happens at '\n' only. The trim then removes the '\r' of CRLF line endings.
        const std::string line = Trim(data, pos, end);
        pos = end + 1;

        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            // "[ Game ]" gives "game". Without a ']', the rest of the line is used as the name.
            const std::string name = Fold(Trim(line, 1, close == std::string::npos ? line.size() : close));
            auto inserted = m_mapSections.try_emplace(name);
            // A repeated section name sets current to null, so the repeated section's keys are
            // dropped.
            current = inserted.second ? &inserted.first->second : nullptr;
            continue;
        }
        if (current == nullptr || line.empty() || line[0] == ';')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // try_emplace keeps the first key. For example, ` Path = "C:\x" ` stores "path" -> C:\x.
        current->try_emplace(Fold(Trim(line, 0, eq)), Unquote(Trim(line, eq + 1)));
    }
}

bool KtProfileSnapshot::Find(const std::string& section, const std::string& key, std::string& value) const {
    const auto found = m_mapSections.find(Fold(Trim(section)));
    if (found == m_mapSections.end())
        return false;
    const auto entry = found->second.find(Fold(Trim(key)));
    if (entry == found->second.end())
        return false;
    value = entry->second;
    return true;
}

std::string KtProfileSnapshot::GetString(const std::string& section, const std::string& key,
                                         const std::string& defaultValue, uint32_t bufferSize) const {
    // A zero buffer holds only the terminator, so the result is empty.
    if (bufferSize == 0)
        return std::string();
    std::string value;
    if (!Find(section, key, value))
        value = defaultValue;
    // With bufferSize 4, "abcdef" becomes "abc".
    if (value.size() > bufferSize - 1)
        value.resize(bufferSize - 1);
    return value;
}

int KtProfileSnapshot::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
    std::string value;
    if (!Find(section, key, value))
        return defaultValue;
    // "-12abc" gives -12. "abc" gives 0 because no digits are read. "4294967297" wraps to 1.
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    // 32-bit accumulation with wrap-around, as the profile reader does.
    uint32_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number * 10u + static_cast<uint32_t>(value[i] - '0');
    if (negative)
        number = 0u - number;
    return static_cast<int>(number);
}
