#include "platform/Profile.h"

#include "platform/FileSystem.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

// Names compare without regard to ASCII letter case; other bytes (UTF-8 texts) must match.
std::string Fold(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

// Far beyond any settings or descriptor file; a larger one is not read (it reads as missing).
constexpr size_t kMaxProfileBytes = 32u << 20;

bool ReadWholeFile(const std::string& path, std::string& data) {
    return ReadFileLimited(path, kMaxProfileBytes, data);
}

// A UTF-8 byte-order mark is not part of the first line.
size_t BomLength(const std::string& data) {
    return data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

// One line of the file: its text without the line end, and the line end as it was.
struct Line {
    std::string text;
    std::string end;
};

// The line that starts at pos; pos moves past it. False at the end of the data.
bool NextLine(const std::string& data, size_t& pos, Line& line) {
    if (pos >= data.size()) {
        return false;
    }
    const size_t nl = data.find('\n', pos);
    line.end.clear();
    if (nl == std::string::npos) {
        line.text = data.substr(pos);
        pos = data.size();
    } else {
        line.text = data.substr(pos, nl - pos);
        line.end.push_back('\n');
        pos = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.end.insert(line.end.begin(), '\r');
    }
    return true;
}

std::vector<Line> SplitLines(const std::string& data) {
    std::vector<Line> lines;
    size_t pos = BomLength(data);
    Line line;
    while (NextLine(data, pos, line)) {
        lines.push_back(line);
    }
    return lines;
}

// "[name]" -> true with the trimmed name.
bool ParseSection(const std::string& text, std::string& name) {
    const std::string t = Trim(text);
    if (t.empty() || t[0] != '[') {
        return false;
    }
    const size_t close = t.find(']');
    name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// "key = value" -> true with the trimmed key and the trimmed raw value. Comment lines and
// lines without '=' carry no key.
bool ParseKey(const std::string& text, std::string& key, std::string& value) {
    const std::string t = Trim(text);
    if (t.empty() || t[0] == ';') {
        return false;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Writers in this process take turns; each write is a whole-file replacement.
std::mutex g_writeMutex;

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

} // namespace

ProfileSnapshot::ProfileSnapshot(const std::string& file) {
    std::string data;
    if (!ReadWholeFile(ToFsPath(file), data)) {
        return;
    }
    // Keys before the first header, and in a later section of a name already seen, count for nothing.
    KeyMap* current = nullptr;
    size_t pos = BomLength(data);
    Line line;
    while (NextLine(data, pos, line)) {
        std::string name, key, value;
        if (ParseSection(line.text, name)) {
            const auto inserted = m_mapSections.try_emplace(Fold(name));
            current = inserted.second ? &inserted.first->second : nullptr;
        } else if (current != nullptr && ParseKey(line.text, key, value)) {
            current->try_emplace(Fold(key), Unquote(value)); // the first key of a name wins
        }
    }
}

bool ProfileSnapshot::Find(const std::string& section, const std::string& key, std::string& value) const {
    const auto found = m_mapSections.find(Fold(Trim(section)));
    if (found == m_mapSections.end()) {
        return false;
    }
    const auto entry = found->second.find(Fold(Trim(key)));
    if (entry == found->second.end()) {
        return false;
    }
    value = entry->second;
    return true;
}

std::string ProfileSnapshot::GetString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue, uint32_t bufferSize) const {
    if (bufferSize == 0) {
        return std::string();
    }
    std::string value;
    if (!Find(section, key, value)) {
        value = defaultValue;
    }
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

int ProfileSnapshot::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
    std::string value;
    if (!Find(section, key, value)) {
        return defaultValue;
    }
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    // Accumulate in 32 bits with wrap-around, as the C runtime conversion behind it does.
    uint32_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10u + static_cast<uint32_t>(value[i] - '0');
    }
    if (negative) {
        number = 0u - number;
    }
    return static_cast<int>(number);
}

uint32_t GetProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          char* buffer, uint32_t size, const std::string& file) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::string value = ProfileSnapshot(file).GetString(section, key, defaultValue, size);
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = '\0';
    return static_cast<uint32_t>(value.size());
}

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue, const std::string& file, uint32_t bufferSize) {
    if (bufferSize == 0) {
        return std::string(); // no buffer to fill: the file is not read
    }
    return ProfileSnapshot(file).GetString(section, key, defaultValue, bufferSize);
}

int GetProfileInt(const std::string& section, const std::string& key, int defaultValue,
                  const std::string& file) {
    return ProfileSnapshot(file).GetInt(section, key, defaultValue);
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file) {
    // A line break would split the entry and plant other keys in the file.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || Trim(key).empty() ||
        key.find('=') != std::string::npos || section.find(']') != std::string::npos) {
        return false;
    }
    const std::string path = ToFsPath(file);
    std::lock_guard<std::mutex> lock(g_writeMutex);

    std::string data;
    const bool exists = ReadWholeFile(path, data);
    std::vector<Line> lines = exists ? SplitLines(data) : std::vector<Line>();
    const bool bom = exists && BomLength(data) != 0;
    const std::string eol = (!lines.empty() && lines.front().end == "\r\n") ? "\r\n" : "\n";
    const std::string wantSection = Trim(section);
    const std::string wantKey = Trim(key);

    // Find the first section of the name, its first matching key, and its last entry line.
    size_t sectionLine = std::string::npos;
    size_t lastContent = std::string::npos;
    size_t keyLine = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (ParseSection(lines[i].text, name)) {
            if (sectionLine != std::string::npos) {
                break;
            }
            if (SameName(name, wantSection)) {
                sectionLine = i;
                lastContent = i;
            }
            continue;
        }
        if (sectionLine == std::string::npos) {
            continue;
        }
        if (!Trim(lines[i].text).empty()) {
            lastContent = i;
        }
        std::string k, v;
        if (ParseKey(lines[i].text, k, v) && SameName(k, wantKey)) {
            keyLine = i;
            break;
        }
    }

    if (keyLine != std::string::npos) {
        // Keep the key as it was written (letter case, indentation); only the value changes.
        const std::string& text = lines[keyLine].text;
        lines[keyLine].text = text.substr(0, text.find('=') + 1) + value;
    } else if (sectionLine != std::string::npos) {
        if (lines[lastContent].end.empty()) {
            lines[lastContent].end = eol;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1),
                     Line{wantKey + "=" + value, eol});
    } else {
        if (!lines.empty() && lines.back().end.empty()) {
            lines.back().end = eol;
        }
        lines.push_back(Line{"[" + wantSection + "]", eol});
        lines.push_back(Line{wantKey + "=" + value, eol});
    }

    std::string out = bom ? "\xEF\xBB\xBF" : "";
    for (const Line& line : lines) {
        out += line.text;
        out += line.end;
    }
    return WriteFileAtomic(path, out, AtomicFileMode::KeepExisting);
}

} // namespace platform
