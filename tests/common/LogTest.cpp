/*
 * Checks WriteLog and WriteLogText through the Launch.log file they append to in the test's
 * working folder. Each line must read "[DD_HH:MM:SS]: " followed by at most 1023 bytes of text and
 * end in CR LF. Lines must stay whole when several threads log at once. LogLines and
 * ExpectStampWithin split the file and check the stamp, so each test compares only the text.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestDir.h"
#include "common/Log.h"

namespace {

// Lines of Launch.log, each with its CR LF ending checked and removed.
std::vector<std::string> LogLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        // A line without CR LF fails the test and stops the split, so a bare LF or a missing final
        // ending is caught.
        size_t end = content.find("\r\n", start);
        EXPECT_NE(std::string::npos, end) << "line without CR LF";
        if (end == std::string::npos)
            break;
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Groups 1 to 4 capture day, hour, minute and second; group 5 takes the rest, and [\s\S] lets it
// span line breaks too.
const std::regex kLine(R"(^\[(\d\d)_(\d\d):(\d\d):(\d\d)\]: ([\s\S]*)$)");

// The stamp must be the local time of some second between before and after.
void ExpectStampWithin(const std::string& line, time_t before, time_t after) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    bool matched = false;
    // Every second from before to after is tried, because the write may land on either side of a
    // second boundary; the stamp holds no month or year, so only day and time are compared.
    for (time_t t = before; t <= after && !matched; ++t) {
        struct tm local {};
        localtime_r(&t, &local);
        matched = std::stoi(m[1]) == local.tm_mday && std::stoi(m[2]) == local.tm_hour &&
                  std::stoi(m[3]) == local.tm_min && std::stoi(m[4]) == local.tm_sec;
    }
    EXPECT_TRUE(matched) << line;
}

TEST(Log, LineLayoutWithFormatArguments) {
    TestDir dir(true);
    time_t before = time(nullptr);
    WriteLog("FILE=%s,LINE=%d ,%s", "Procedure\\ProcedureGamePatch", 123, "Download Error");
    time_t after = time(nullptr);

    std::vector<std::string> lines = LogLines(TestDir::Read(dir / "Launch.log"));
    ASSERT_EQ(1u, lines.size());
    ExpectStampWithin(lines[0], before, after);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine));
    EXPECT_EQ("FILE=Procedure\\ProcedureGamePatch,LINE=123 ,Download Error", m[5].str());
    // The stamp prefix "[DD_HH:MM:SS]: " is 15 bytes, which is why the other tests cut each line
    // at offset 15.
    EXPECT_EQ(lines[0].substr(12, 3), "]: ");
}

TEST(Log, AppendsToExistingLog) {
    TestDir dir(true);
    TestDir::Write(dir / "Launch.log", "older line\r\n");
    WriteLog("Start %s", "one");
    WriteLogText("two");
    std::vector<std::string> lines = LogLines(TestDir::Read(dir / "Launch.log"));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("older line", lines[0]);
    EXPECT_TRUE(lines[1].size() > 15 && lines[1].substr(15) == "Start one") << lines[1];
    EXPECT_TRUE(lines[2].size() > 15 && lines[2].substr(15) == "two") << lines[2];
}

TEST(Log, LongMessagesAreCutTo1023Bytes) {
    TestDir dir(true);
    std::string message;
    for (int i = 0; i < 2000; ++i)
        message.push_back(static_cast<char>('a' + i % 26));
    WriteLog("%s", message.c_str());
    WriteLogText(message.c_str());
    std::vector<std::string> lines = LogLines(TestDir::Read(dir / "Launch.log"));
    ASSERT_EQ(2u, lines.size());
    for (const std::string& line : lines) {
        ASSERT_GT(line.size(), 15u);
        // Both the formatting and the plain writer keep exactly the first 1023 of the 2000 bytes.
        EXPECT_EQ(message.substr(0, 1023), line.substr(15));
    }
}

TEST(Log, TextIsNotTakenAsFormat) {
    TestDir dir(true);
    // The text is written as given, so no % sequence, %n included, is interpreted.
    WriteLogText("100% done %s %n %d");
    WriteLog("%d%%", 50);
    std::vector<std::string> lines = LogLines(TestDir::Read(dir / "Launch.log"));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("100% done %s %n %d", lines[0].substr(15));
    EXPECT_EQ("50%", lines[1].substr(15));
}

TEST(Log, LineFeedsInsideTheTextBecomeCrLfAsInATextModeFile) {
    TestDir dir(true);
    WriteLog("first\nsecond\r\n%s", "third");
    const std::string content = TestDir::Read(dir / "Launch.log");
    ASSERT_GT(content.size(), 15u);
    // Every LF becomes CR LF, even one already after a CR, which gives CR CR LF at the end of the
    // second part.
    EXPECT_EQ("first\r\nsecond\r\r\nthird\r\n", content.substr(15));
}

TEST(Log, EmptyAndNullTexts) {
    TestDir dir(true);
    WriteLogText(nullptr);
    WriteLog("%s", "");
    std::vector<std::string> lines = LogLines(TestDir::Read(dir / "Launch.log"));
    ASSERT_EQ(2u, lines.size());
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    // A null text still writes a line made of the 15-byte stamp alone.
    EXPECT_EQ(15u, lines[0].size());
}

TEST(Log, UnwritableLogLosesTheLineQuietly) {
    TestDir dir(true);
    std::filesystem::create_directory(dir / "Launch.log"); // a directory cannot be appended to
    WriteLog("lost %d", 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Launch.log"));
    // The failed write stays silent and the test carries on; nothing appears inside the directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "Launch.log"));
}

TEST(Log, ConcurrentWritersNeverInterleaveWithinALine) {
    TestDir dir(true);
    const int threads = 6, perThread = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            // 700 copies of one letter per thread make each line long, so a split write shows up
            // as foreign letters in a body or as a line that does not match.
            std::string filler(700, static_cast<char>('A' + t));
            for (int i = 0; i < perThread; ++i)
                WriteLog("T%d #%d %s", t, i, filler.c_str());
        });
    }
    for (std::thread& w : workers)
        w.join();

    std::vector<std::string> lines = LogLines(TestDir::Read(dir / "Launch.log"));
    ASSERT_EQ(static_cast<size_t>(threads * perThread), lines.size());
    std::set<std::string> seen;
    const std::regex body(R"(^\[\d\d_\d\d:\d\d:\d\d\]: T(\d) #(\d+) ([A-Z]+)$)");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, body)) << line.substr(0, 40);
        int t = std::stoi(m[1]);
        EXPECT_EQ(std::string(700, static_cast<char>('A' + t)), m[3].str());
        seen.insert(m[1].str() + "/" + m[2].str());
    }
    // Each thread/index pair appears exactly once, so no line was lost or duplicated.
    EXPECT_EQ(static_cast<size_t>(threads * perThread), seen.size());
}

} // namespace
