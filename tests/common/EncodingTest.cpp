/*
 * Checks the text conversions in common/Encoding.h. Cp936ToUtf8 must overwrite its output string
 * rather than append to it. It must end the result at the first character that would not fit its
 * buffer, and return "<ERR_MEMORY>" for input past a size limit. The wide/UTF-8 helpers must
 * round-trip one sample and return an empty string, not null, when given null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/Encoding.h"

namespace {

TEST(Encoding, Cp936ToUtf8Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii 123", "plain ascii 123"},
        {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},   // "中文"
        {"v1\\\xD6\xD0\\f.zip", "v1\\\xE4\xB8\xAD\\f.zip"}, // mixed with separators
        {"\x81\x5C", "\xE4\xB9\x97"},                       // trail byte 0x5C
        {"\xC6\xF4\xB6\xAF", "\xE5\x90\xAF\xE5\x8A\xA8"},   // "启动"
        {"ab\0cd", "ab"},                                   // stops at a zero character
    };
    for (const Case& c : cases) {
        // Seeding out with "stale" shows each call replaces what was there: the empty case must
        // come back empty, not "stale".
        std::string out = "stale";
        Cp936ToUtf8(c.in, out);
        EXPECT_EQ(c.out, out) << c.in;
    }
}

TEST(Encoding, Cp936ToUtf8StopsWhenTheNextCharacterWouldNotFit) {
    // One byte 0x80 is the euro sign, three UTF-8 bytes: four of them need 12 bytes, but the
    // buffer holds (4 / 2) * 3 + 4 = 10, rounded to 12, with room kept for the terminator.
    std::string out;
    Cp936ToUtf8("\x80\x80", out);
    EXPECT_EQ("\xE2\x82\xAC\xE2\x82\xAC", out);
    Cp936ToUtf8("\x80\x80\x80\x80", out);
    EXPECT_EQ("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", out);
}

TEST(Encoding, Cp936ToUtf8ReusesTheBuffersWithoutLeftovers) {
    std::string out;
    // The 5000-byte input grows the buffers first, so the short result after it shows no bytes of
    // the longer one remain.
    Cp936ToUtf8(std::string(5000, 'x'), out);
    EXPECT_EQ(std::string(5000, 'x'), out);
    Cp936ToUtf8("\xD6\xD0", out);
    EXPECT_EQ("\xE4\xB8\xAD", out);
}

TEST(Encoding, Cp936ToUtf8SizeLimit) {
    std::string out;
    // 349521 one-byte characters is the largest accepted input and one more gives the marker;
    // Cp936ToUtf8Fits reaches the same verdict from the length alone.
    std::string fits(349521, 'a');
    Cp936ToUtf8(fits, out);
    EXPECT_EQ(fits, out);
    EXPECT_TRUE(Cp936ToUtf8Fits(fits.size()));

    Cp936ToUtf8(std::string(349522, 'a'), out);
    EXPECT_EQ("<ERR_MEMORY>", out);
    EXPECT_FALSE(Cp936ToUtf8Fits(349522));
    Cp936ToUtf8(std::string(600000, 'a'), out);
    EXPECT_EQ("<ERR_MEMORY>", out);
}

TEST(Encoding, Cp936ToUtf8KeepsWhatConvertedBeforeInvalidInput) {
    std::string out;
    Cp936ToUtf8("ab\xFF", out);
    // Only the position of "ab" is checked, so whatever follows for the invalid byte is left open.
    EXPECT_EQ(0u, out.find("ab")) << out;
}

TEST(Encoding, WideAndUtf8Conversions) {
    const std::wstring wide = L"\x4E2D\x6587 abc \x00E9";
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc \xC3\xA9";
    EXPECT_EQ(utf8, WideToAnsi(wide));
    EXPECT_EQ("", WideToAnsi(L""));

    std::unique_ptr<wchar_t[]> w(Utf8ToWide(utf8.c_str()));
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(wide, std::wstring(w.get()));

    std::unique_ptr<char[]> n(WideToUtf8(wide.c_str()));
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(utf8, std::string(n.get()));

    // For a null argument both helpers still return an allocated string holding just the
    // terminator, released by unique_ptr with delete[].
    std::unique_ptr<wchar_t[]> emptyWide(Utf8ToWide(nullptr));
    ASSERT_NE(nullptr, emptyWide);
    EXPECT_EQ(L'\0', emptyWide[0]);
    std::unique_ptr<char[]> emptyNarrow(WideToUtf8(nullptr));
    ASSERT_NE(nullptr, emptyNarrow);
    EXPECT_EQ('\0', emptyNarrow[0]);
}

} // namespace
