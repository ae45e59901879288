/*
 * Parses descriptor numbers like atoi but saturating, through one 64-bit routine that each wrapper
 * calls with its own bounds, and checks record paths, passing an empty one only on request.
 */
#include "patch/KtDescriptorText.h"

#include "common/SafePath.h"

#include <cctype>
#include <limits>

namespace {

// Shared body of the two atoi forms: parses into the widest type and clamps to [lo, hi].
int64_t ParseLeading(const std::string& text, int64_t lo, int64_t hi) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (!negative) {
            // Tested before multiplying so value never passes hi: for int, 214748364 followed by
            // digit 8 exceeds (hi - 8) / 10 = 214748363, so hi is returned.
            if (value > (hi - digit) / 10)
                return hi;
            value = value * 10 + digit;
        } else {
            // Digits are subtracted so lo is reachable: -214748364 then digit 8 ends exactly at
            // lo, while digit 9 returns lo.
            if (value < (lo + digit) / 10)
                return lo;
            value = value * 10 - digit;
        }
    }
    return value;
}

} // namespace

int TextToInt(const std::string& text) {
    return static_cast<int>(
        ParseLeading(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int64_t TextToInt64(const std::string& text) {
    return ParseLeading(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

bool IsAcceptableRecordPath(const std::string& path, bool allowEmpty) {
    if (path.empty())
        return allowEmpty;
    return IsSafeRelativePath(path);
}
