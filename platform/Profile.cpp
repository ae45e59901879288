#include "platform/Profile.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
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

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare without regard to ASCII letter case; other bytes (UTF-8 texts) must match.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Far beyond any settings or descriptor file; a larger one is not read (it reads as missing).
constexpr size_t kMaxProfileBytes = 32u << 20;

bool ReadWholeFile(const std::string& path, std::string& data) {
    return ReadFileLimited(path, kMaxProfileBytes, data);
}

// One line of the file: its text without the line end, and the line end as it was.
struct Line {
    std::string text;
    std::string end;
};

std::vector<Line> SplitLines(const std::string& data) {
    std::vector<Line> lines;
    size_t pos = 0;
    // A UTF-8 byte-order mark is not part of the first line.
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        pos = 3;
    }
    while (pos < data.size()) {
        const size_t nl = data.find('\n', pos);
        Line line;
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
        lines.push_back(std::move(line));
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

// Looks the key up in the first section of that name; false when file, section or key is missing.
bool FindValue(const std::string& section, const std::string& key, const std::string& file,
               std::string& value) {
    std::string data;
    if (!ReadWholeFile(ToFsPath(file), data)) {
        return false;
    }
    const std::string wantSection = Trim(section);
    const std::string wantKey = Trim(key);
    bool inSection = false;
    bool seenSection = false;
    for (const Line& line : SplitLines(data)) {
        std::string name;
        if (ParseSection(line.text, name)) {
            if (seenSection) {
                return false; // only the first section of a name counts
            }
            inSection = SameName(name, wantSection);
            seenSection = inSection;
            continue;
        }
        std::string k, v;
        if (inSection && ParseKey(line.text, k, v) && SameName(k, wantKey)) {
            value = Unquote(v);
            return true;
        }
    }
    return false;
}

// Writers in this process take turns; each write is a whole-file replacement.
std::mutex g_writeMutex;

bool WriteFileAtomically(const std::string& path, const std::string& data) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Keep the permission bits of the file we replace; a new file gets the usual 0644 less umask.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
    }
    if (close(fd) != 0) {
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

} // namespace

uint32_t GetProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          char* buffer, uint32_t size, const std::string& file) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::string value;
    if (!FindValue(section, key, file, value)) {
        value = defaultValue;
    }
    const size_t count = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), count);
    buffer[count] = '\0';
    return static_cast<uint32_t>(count);
}

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue, const std::string& file, uint32_t bufferSize) {
    if (bufferSize == 0) {
        return std::string();
    }
    std::string value;
    if (!FindValue(section, key, file, value)) {
        value = defaultValue;
    }
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

int GetProfileInt(const std::string& section, const std::string& key, int defaultValue,
                  const std::string& file) {
    std::string value;
    if (!FindValue(section, key, file, value)) {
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
    const bool bom = exists && data.compare(0, 3, "\xEF\xBB\xBF") == 0;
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
    return WriteFileAtomically(path, out);
}

} // namespace platform
