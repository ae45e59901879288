/*
 * Converts code page 936 text to UTF-8 in two steps through two process-wide scratch buffers:
 * first to wide characters, then to UTF-8 bytes. A size check rejects inputs whose buffers would
 * reach the element limit. The other helpers wrap the platform's UTF-8 and wide conversions,
 * returning either strings or zero-terminated arrays from new[].
 */
#include "common/Encoding.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Codepage.h"

namespace {

constexpr size_t kBufferLimit = 0x80000; // elements, for either shared buffer

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t RoundUp4(size_t n) {
    return (n + 3) & ~static_cast<size_t>(3);
}

// One extra element is kept for the terminating zero: a length of 10 requests 12.
size_t WideRequest(size_t length) {
    return RoundUp4(length + 1);
}
// Allows three bytes for every two input bytes, plus four: a length of 10 gives 19, rounded to 20.
size_t Utf8Request(size_t length) {
    return RoundUp4(length / 2 * 3 + 4);
}

// The scratch buffers live for the whole process and only ever grow. The lock makes a stray
// caller from another thread harmless; the launcher itself converts on the worker only.
std::mutex g_bufferLock;
std::vector<wchar_t> g_wide;
std::vector<unsigned char> g_utf8;

size_t EncodeUtf8(unsigned long c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    // wchar_t is 32 bits here; code page 936 never yields this, but keep it well-formed.
    out[0] = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

} // namespace

// The UTF-8 request reaches the limit first: 349,521 bytes still fit, while 349,522 round up to
// exactly 0x80000.
bool Cp936ToUtf8Fits(size_t length) {
    return WideRequest(length) < kBufferLimit && Utf8Request(length) < kBufferLimit;
}

void Cp936ToUtf8(const std::string& in, std::string& out) {
    if (!Cp936ToUtf8Fits(in.size())) {
        out = "<ERR_MEMORY>";
        return;
    }
    std::lock_guard<std::mutex> lock(g_bufferLock);

    size_t wideCapacity = WideRequest(in.size());
    if (g_wide.size() < wideCapacity)
        g_wide.resize(wideCapacity);
    // The whole buffer is zeroed, not just the requested part, so text left by a longer earlier
    // call cannot run on past this one.
    std::fill(g_wide.begin(), g_wide.end(), L'\0');
    std::wstring converted;
    platform::Cp936ToWide(in, converted); // on invalid input, what converted up to there is kept
    // At most wideCapacity - 1 characters are copied, so the element after them stays zero and
    // stops the loop below.
    size_t count = std::min(converted.size(), wideCapacity - 1);
    std::copy(converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(count), g_wide.begin());

    size_t utf8Capacity = Utf8Request(in.size());
    if (g_utf8.size() < utf8Capacity)
        g_utf8.resize(utf8Capacity);
    std::fill(g_utf8.begin(), g_utf8.end(), 0);

    size_t pos = 0;
    // A zero wide character in the converted text also ends the output there.
    for (size_t i = 0; i < g_wide.size() && g_wide[i] != L'\0'; ++i) {
        unsigned char bytes[4];
        size_t n = EncodeUtf8(static_cast<unsigned long>(g_wide[i]), bytes);
        // Only whole characters are written: with a capacity of 20, pos 18 and a 3-byte character,
        // 21 >= 20 stops at 18 bytes.
        if (pos + n >= utf8Capacity) // keep the terminating zero
            break;
        memcpy(&g_utf8[pos], bytes, n);
        pos += n;
    }
    out.assign(reinterpret_cast<const char*>(g_utf8.data()), pos);
}

std::string WideToAnsi(const std::wstring& text) {
    return platform::WideToUtf8String(text);
}

// A null pointer converts like an empty string; the () in new[] zero-fills, so the array ends in a
// terminator.
wchar_t* Utf8ToWide(const char* text) {
    std::wstring wide = platform::Utf8ToWideString(text != nullptr ? std::string(text) : std::string());
    wchar_t* result = new wchar_t[wide.size() + 1]();
    std::copy(wide.begin(), wide.end(), result);
    return result;
}

char* WideToUtf8(const wchar_t* text) {
    std::string narrow = platform::WideToUtf8String(text != nullptr ? std::wstring(text) : std::wstring());
    char* result = new char[narrow.size() + 1]();
    std::copy(narrow.begin(), narrow.end(), result);
    return result;
}
