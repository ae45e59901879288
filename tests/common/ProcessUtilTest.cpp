/*
 * Checks that a lookup by name prefix finds this test binary, both by its full file name and by
 * that name cut short by two characters, and that an unknown or empty name gives process id 0. It
 * also checks that the curl global setup counts acquire and release calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>

#include "common/CurlGlobal.h"
#include "common/ProcessUtil.h"

namespace {

TEST(ProcessUtil, FindsARunningProcessByNamePrefix) {
    // This test program itself is running; a prefix of its name matches as well.
    std::string self = platform::CurrentExecutablePath();
    ASSERT_FALSE(self.empty());
    // With no '/' in the path, find_last_of returns npos and npos + 1 wraps to 0, so the whole
    // path is used as the name.
    std::string name = self.substr(self.find_last_of('/') + 1);
    // A name of at least five characters keeps the shortened prefix at three characters or more.
    ASSERT_GT(name.size(), 4u);
    const std::string prefixes[] = {name, name.substr(0, name.size() - 2)};
    for (const std::string& prefix : prefixes) {
        platform::ProcessId found = OpenProcessByName(prefix);
        EXPECT_NE(0, found) << prefix;
        std::vector<platform::ProcessId> all = platform::FindProcessesByName(prefix);
        ASSERT_FALSE(all.empty());
        // The single lookup must agree with the first entry of the full list, and the list must
        // also hold this process's own pid.
        EXPECT_EQ(all.front(), found);
        EXPECT_NE(all.end(), std::find(all.begin(), all.end(), static_cast<platform::ProcessId>(getpid())));
    }
}

TEST(ProcessUtil, NoMatchOrEmptyNameYieldsNone) {
    EXPECT_EQ(0, OpenProcessByName("kt_no_such_process_name_zz"));
    EXPECT_EQ(0, OpenProcessByName(""));
}

TEST(CurlGlobal, ReferenceCounted) {
    EXPECT_TRUE(CurlGlobalAcquire());
    EXPECT_TRUE(CurlGlobalAcquire());
    CurlGlobalRelease();
    CurlGlobalRelease();
    CurlGlobalRelease(); // unbalanced: ignored
    // The extra release was ignored, so acquiring again still succeeds and is then balanced.
    EXPECT_TRUE(CurlGlobalAcquire());
    CurlGlobalRelease();
}

} // namespace
