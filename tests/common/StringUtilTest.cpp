#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "common/StringUtil.h"

namespace {

struct SizeCase {
    int64_t bytes;
    const char* text;
};

TEST(StringUtil, FormatByteSize) {
    const SizeCase cases[] = {
        {0, "0"},
        {-5, "-5"},
        {-2048, "-2048"},
        {INT64_MIN, "-9223372036854775808"},
        {1, "1"},
        {1023, "1023"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {1048575, "1024.0K"},
        {1048576, "1.0M"},
        {1572864, "1.5M"},
        {1073741823, "1024.0M"},
        {1073741824LL, "1.0G"},
        {3LL * 1073741824LL, "3.0G"},
        {1099511627776LL, "1.0T"},
        {5LL * 1099511627776LL + 549755813888LL, "5.5T"},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(c.text, FormatByteSize(c.bytes)) << c.bytes;
}

struct TextCase {
    std::string in;
    std::string out;
};

TEST(StringUtil, UrlEncode) {
    const TextCase cases[] = {
        {"", ""},
        {"http://host.example/a b/c-d_e.zip?rand=7", "http://host.example/a%20b/c%2Dd%5Fe.zip?rand%3D7"},
        // The host part is copied unchanged, whatever it holds.
        {"http://ho st_x/y_z", "http://ho st_x/y%5Fz"},
        {"https://127.0.0.1:8080/dir\\file name.zip", "https://127.0.0.1:8080/dir\\file%20name.zip"},
        {"http://h.example/a+b=c&d#e@f~g:h", "http://h.example/a%2Bb%3Dc&d#e@f%7Eg:h"},
        {"http://h.example/100%", "http://h.example/100%25"},
        // UTF-8 bytes are encoded as they are.
        {"http://h.example/\xE4\xB8\xAD.zip", "http://h.example/%E4%B8%AD.zip"},
        {"http://h.example/\x01\x7F", "http://h.example/%01%7F"},
        // No '/' from index 8 on: nothing is copied unchanged.
        {"http://h~", "http://h%7E"},
        {"a_b", "a%5Fb"},
        // The first '/' at or after index 8 ends the unchanged part.
        {"http://h/a_b/c_d", "http://h/a%5Fb/c%5Fd"},
    };
    for (const TextCase& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.out, UrlEncode(c.in, out)) << c.in;
        EXPECT_EQ(c.out, out);
    }
}

TEST(StringUtil, UrlEncodeOfOversizedInputEncodesTheErrorText) {
    std::string out;
    std::string fits(349521, 'a');
    EXPECT_EQ(fits, UrlEncode(fits, out));
    std::string tooLong(349522, 'a');
    EXPECT_EQ("%3CERR%5FMEMORY%3E", UrlEncode(tooLong, out));
}

TEST(StringUtil, BackslashesToSlashes) {
    const TextCase cases[] = {
        {"", ""},
        {"a\\b\\c", "a/b/c"},
        {"\\\\", "//"},
        {"already/slashed", "already/slashed"},
        // Code page 936: the trail byte 0x5C of a double-byte character stays.
        {"dir\\\x81\x5Cname\\f", "dir/\x81\x5Cname/f"},
        {"\xD5\x5C\\", "\xD5\x5C/"},
        // A lone lead byte at the end does not run past the text.
        {"a\\\xB1", "a/\xB1"},
        // UTF-8 text: every backslash is a separator, also right after a three-byte character.
        {"\xE4\xB8\xAD\\x", "\xE4\xB8\xAD/x"},
        {"pages\\\xE4\xB8\xAD\xE6\x96\x87\\f.zip", "pages/\xE4\xB8\xAD\xE6\x96\x87/f.zip"},
    };
    for (const TextCase& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.out, BackslashesToSlashes(c.in, out)) << c.in;
        EXPECT_EQ(c.out, out);
    }
}

TEST(StringUtil, BackslashesToSlashesInPlace) {
    std::string s = "a\\b";
    BackslashesToSlashes(s, s);
    EXPECT_EQ("a/b", s);
}

TEST(StringUtil, SplitCommaList) {
    struct Case {
        std::string text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {",a,,b,", {"a", "b"}},
        {"", {}},
        {",,,", {}},
        {"a", {"a"}},
        {" a , b", {" a ", " b"}},
        {"1.0.1,1.0.2,1.0.3", {"1.0.1", "1.0.2", "1.0.3"}},
    };
    for (const Case& c : cases) {
        std::list<std::string> out = {"old"};
        int n = SplitCommaList(out, c.text);
        EXPECT_EQ(static_cast<int>(c.items.size()), n) << c.text;
        EXPECT_EQ(c.items, std::vector<std::string>(out.begin(), out.end())) << c.text;
    }
}

TEST(StringUtil, RemoveWhitespace) {
    const TextCase cases[] = {
        {" 1.0.2\r\n", "1.0.2"}, {"1. 0\t.2", "1.0.2"}, {"", ""},
        {" \t\r\n", ""},         {"a\vb", "a\vb"}, // only space, tab, CR and LF go
    };
    for (const TextCase& c : cases) {
        std::string s = c.in;
        RemoveWhitespace(s);
        EXPECT_EQ(c.out, s);
    }
}

} // namespace
