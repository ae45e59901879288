/*
 * String helpers for lists, URLs, separators and sizes. UrlEncode and BackslashesToSlashes build
 * their result in a local string, then fill the caller's out and return it. BackslashesToSlashes
 * first checks whether the text is valid UTF-8 to decide how to step through double-byte
 * characters.
 */
#include "common/StringUtil.h"

#include <cstdio>

#include "common/Encoding.h"

void RemoveWhitespace(std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            kept.push_back(c);
    }
    text.swap(kept);
}

// Empty items are skipped by the end > start test, so ",a,,b," gives "a" and "b" and returns 2; an
// empty text returns 0.
int SplitCommaList(std::list<std::string>& out, const std::string& text) {
    out.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start)
            out.push_back(text.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return static_cast<int>(out.size());
}

std::string& UrlEncode(const std::string& url, std::string& out) {
    out.clear();
    if (url.empty())
        return out;
    // Narrow strings are UTF-8 here already, so the bytes are encoded as they are; the size
    // limit of the code page 936 buffers still applies.
    const std::string text = Cp936ToUtf8Fits(url.size()) ? url : std::string("<ERR_MEMORY>");

    // Past the scheme, its separator and at least one host character.
    size_t hostEnd = text.size() > 8 ? text.find('/', 8) : std::string::npos;
    size_t rest = 0;
    if (hostEnd != std::string::npos) {
        rest = hostEnd + 1;
        out.assign(text, 0, rest);
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = rest; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Any other byte becomes two uppercase hex nibbles: a space gives "%20", and the byte 0xE4
        // gives "%E4".
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                     c == '\\' || c == '/' || c == '.' || c == '?' || c == '&' || c == '#' || c == '@';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

namespace {

bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned long min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // A sequence whose last trail byte would lie past the end is cut off, so it is rejected.
        if (i + extra >= text.size())
            return false;
        // Keeps the lead byte's payload bits: mask 0x1F for two-byte, 0x0F for three-byte and 0x07
        // for four-byte sequences.
        unsigned long cp = c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Rejects overlong forms, values above U+10FFFF and surrogates. For example, E0 80 80
        // decodes to 0, which is below 0x800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

std::string& BackslashesToSlashes(const std::string& text, std::string& out) {
    std::string result = text;
    // Narrow strings are UTF-8 here, where no byte of a multi-byte character is 0x5C. Text that
    // is not UTF-8 is walked as code page 936, whose trail bytes may be 0x5C.
    bool utf8 = IsValidUtf8(result);
    size_t i = 0;
    while (i < result.size()) {
        unsigned char c = static_cast<unsigned char>(result[i]);
        if (c == '\\') {
            result[i] = '/';
            ++i;
        } else if (!utf8 && c >= 0x81 && c <= 0xFE) {
            i += 2; // lead byte: its trail byte is no separator
        } else {
            ++i;
        }
    }
    out.swap(result);
    return out;
}

std::string FormatByteSize(int64_t bytes) {
    char buffer[64];
    double v = static_cast<double>(bytes);
    // Each unit covers values up to 1024 times the next one down, and rounding can show 1024.0.
    // For example, 1048575 bytes prints "1024.0K", because 1048575 / 1024 is 1023.999.
    if (bytes < 1024)
        snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(bytes));
    else if (bytes < 1048576LL)
        snprintf(buffer, sizeof(buffer), "%.1fK", v / 1024.0);
    else if (bytes < 1073741824LL)
        snprintf(buffer, sizeof(buffer), "%.1fM", v / 1048576.0);
    else if (bytes < 1099511627776LL)
        snprintf(buffer, sizeof(buffer), "%.1fG", v / 1073741824.0);
    else
        snprintf(buffer, sizeof(buffer), "%.1fT", v / 1099511627776.0);
    return buffer;
}
