/*
 * Table-driven checks of the relative-path and single-component validators. Each case pairs an
 * input with the verdict it must get, and a failing input is printed with its assertion.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/SafePath.h"

namespace {

// One input and its expected verdict, used by both tables.
struct Case {
    std::string path;
    bool safe;
};

TEST(SafePath, IsSafeRelativePath) {
    // '..' makes a path unsafe only as a whole segment, with either slash as separator. Leading
    // slashes, drive prefixes, empty text and an embedded NUL are rejected.
    const Case cases[] = {
        {"ok\\path", true},  {"ok/path/file.txt", true},
        {"file", true},      {"a\\.\\b", true},
        {"..a\\b..", true},  {"dir/...", true},
        {"", false},         {"../x", false},
        {"..\\x", false},    {"..", false},
        {"a\\..\\b", false}, {"a/..", false},
        {"a/../", false},    {"/etc/x", false},
        {"\\etc\\x", false}, {"C:\\x", false},
        {"c:x", false},      {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.safe, IsSafeRelativePath(c.path)) << c.path;
}

TEST(SafePath, IsSafePathComponent) {
    // A component is rejected when it is empty, '.', '..' or holds a slash, backslash, colon or
    // NUL.
    const Case cases[] = {
        {"1.0.2", true},
        {"patch_1.0.1-1.0.2", true},
        {"..1", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:", false},
        {"x:y", false},
        {std::string("a\0", 2), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.safe, IsSafePathComponent(c.path)) << c.path;
}

} // namespace
