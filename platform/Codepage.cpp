/*
 * Converts text between code page 936 bytes, UTF-8 and wide strings. The code page 936 conversions
 * go through iconv in IconvConvert, which passes output through a 4096-byte stack buffer and
 * appends it piece by piece. The UTF-8 conversions are coded by hand and never fail: each invalid
 * sequence becomes U+FFFD.
 */
#include "platform/Codepage.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace platform {

namespace {

// Converts through iconv, appending to out; false on invalid or incomplete input
// (what converted up to there stays in out).
bool IconvConvert(const char* toCode, const char* fromCode, const char* data, size_t size, std::string& out) {
    iconv_t cd = iconv_open(toCode, fromCode);
    // iconv_open gives (iconv_t)-1 when it does not support the pair of encodings; nothing is
    // appended to out then.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    char chunk[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk, sizeof(chunk) - outLeft);
        // E2BIG only means the chunk is full. What was produced has already been appended, so the
        // loop calls iconv again on the remaining input.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false; // EILSEQ or EINVAL: invalid or cut-off sequence
            break;
        }
    }
    if (ok) {
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        // The call with null input writes any closing shift sequence. It runs only after the loop
        // has succeeded.
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(chunk, sizeof(chunk) - outLeft);
    }
    iconv_close(cd);
    return ok;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    // Values past U+10FFFF and lone surrogates cannot be encoded, so they become U+FFFD, written
    // as EF BF BD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Example: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

bool Cp936ToWide(const std::string& in, std::wstring& out) {
    out.clear();
    std::string raw;
    const bool ok = IconvConvert("WCHAR_T", "CP936", in.data(), in.size(), raw);
    // The integer division drops any trailing partial wchar_t bytes left by a failed conversion.
    const size_t count = raw.size() / sizeof(wchar_t);
    out.resize(count);
    for (size_t i = 0; i < count; ++i) {
        wchar_t c;
        std::memcpy(&c, raw.data() + i * sizeof(wchar_t), sizeof(wchar_t));
        out[i] = c;
    }
    return ok;
}

bool WideToCp936(const std::wstring& in, std::string& out) {
    out.clear();
    return IconvConvert("CP936", "WCHAR_T", reinterpret_cast<const char*>(in.data()),
                        in.size() * sizeof(wchar_t), out);
}

std::wstring Utf8ToWideString(const std::string& in) {
    std::wstring out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        // Lead byte: sequence length and the allowed range of the second byte (this rules out
        // overlong forms, surrogates and values past U+10FFFF).
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        // C0 and C1 could only begin overlong two-byte forms, so they reach the else branch. So do
        // stray continuation bytes 80 to BF and F5 to FF.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
            if (b == 0xE0) {
                // After E0 the second byte must be A0 or more so the result is at least U+0800.
                // After ED it is capped at 9F, which keeps out D800 to DFFF.
                lo = 0xA0;
            } else if (b == 0xED) {
                hi = 0x9F;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
            if (b == 0xF0) {
                // F0 needs a second byte of 90 or more, which gives at least U+10000. F4 stops at
                // 8F, which ends at U+10FFFF.
                lo = 0x90;
            } else if (b == 0xF4) {
                hi = 0x8F;
            }
        } else {
            out.push_back(L'\xFFFD');
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            const unsigned char c = s[i + j];
            const unsigned char cLo = j == 1 ? lo : 0x80;
            const unsigned char cHi = j == 1 ? hi : 0xBF;
            if (c < cLo || c > cHi) {
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (j == len) {
            out.push_back(static_cast<wchar_t>(cp));
        } else {
            // One replacement for the longest valid beginning of a sequence.
            out.push_back(L'\xFFFD');
        }
        // Example: E2 82 41 stops with j = 2, emits one U+FFFD and moves i past the two bytes, so
        // 41 is then read as 'A'.
        i += j;
    }
    return out;
}

std::string WideToUtf8String(const std::wstring& in) {
    std::string out;
    out.reserve(in.size());
    for (wchar_t c : in) {
        // A negative wchar_t turns into a value above 0x10FFFF, which AppendUtf8 replaces with
        // U+FFFD.
        AppendUtf8(out, static_cast<uint32_t>(c));
    }
    return out;
}

} // namespace platform
