/*
 * Tests conversions between wide strings and code page 936 bytes, and between UTF-8 and wide
 * strings. The 936 functions return false on input they cannot map but keep what was converted
 * before the bad point. The UTF-8 functions always produce a result, putting U+FFFD in place of
 * malformed, overlong, surrogate or out-of-range input.
 */
#include "platform/Codepage.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(CodepageTest, Cp936RoundTripsChineseText) {
    std::string bytes;
    ASSERT_TRUE(WideToCp936(L"更新 ok", bytes));
    EXPECT_EQ(bytes, "\xB8\xFC\xD0\xC2 ok"); // GBK code points of the two characters
    std::wstring wide;
    ASSERT_TRUE(Cp936ToWide(bytes, wide));
    EXPECT_EQ(wide, L"更新 ok");

    // A text of over five thousand characters, with full-width punctuation, must also survive both
    // directions.
    const std::wstring longer = L"开始下载文件，状态333。" + std::wstring(5000, L'更');
    ASSERT_TRUE(WideToCp936(longer, bytes));
    ASSERT_TRUE(Cp936ToWide(bytes, wide));
    EXPECT_EQ(wide, longer);
}

TEST(CodepageTest, Cp936InvalidInputKeepsWhatConverted) {
    std::wstring wide;
    // On failure, the output holds the characters converted before the bad byte.
    EXPECT_FALSE(Cp936ToWide("ab\xFF", wide));
    EXPECT_EQ(wide, L"ab");
    EXPECT_FALSE(Cp936ToWide("\xB8\xFC\xD0", wide)); // cut inside the second character
    EXPECT_EQ(wide, L"更");
    std::string bytes;
    EXPECT_FALSE(WideToCp936(L"a" + std::wstring(1, static_cast<wchar_t>(0x1F600)), bytes)); // not in GBK
    EXPECT_EQ(bytes, "a");
    // The output is replaced, not appended to: it held one character before this call.
    EXPECT_TRUE(Cp936ToWide("", wide));
    EXPECT_TRUE(wide.empty());
}

TEST(CodepageTest, Utf8ToWide) {
    // How many U+FFFD appear is part of the contract. Overlong forms, surrogates and values past
    // U+10FFFF give one per byte, while a sequence cut off by a non-continuation byte gives one,
    // and that byte is then decoded on its own.
    const struct {
        const char* in;
        std::wstring expected;
    } cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"a\xC3\xA9", L"a\u00e9"},
        {"ヴォルタニス", L"ヴォルタニス"},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"\xFF", L"\uFFFD"},
        {"a\xC3", L"a\uFFFD"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xE3\x83z", L"\uFFFDz"},                         // cut-off sequence
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\x80x", L"\uFFFDx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Utf8ToWideString(c.in), c.expected);
    }
}

TEST(CodepageTest, WideToUtf8) {
    EXPECT_EQ(WideToUtf8String(L"ヴォルタニス a\u00e9"), "ヴォルタニス a\xC3\xA9");
    EXPECT_EQ(WideToUtf8String(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xF0\x9F\x98\x80");
    // A lone surrogate and 0x110000 are both written as the UTF-8 form of U+FFFD.
    EXPECT_EQ(WideToUtf8String(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8String(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    const std::string text = "更新 – ヴォルタニス \x7F";
    // The round trip keeps the DEL byte 0x7F and the en dash unchanged.
    EXPECT_EQ(WideToUtf8String(Utf8ToWideString(text)), text);
}

} // namespace
