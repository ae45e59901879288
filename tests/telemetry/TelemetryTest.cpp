/*
 * Tests event reporting end to end against a loopback Collector. ReportEvent queues an upload in
 * the background, WaitForPendingEvents waits for the queue up to a time limit, and
 * PendingEventCount tells what is still in flight. Each upload is a form POST of
 * "appkey=…&type=adevent&log=" followed by an 18-field record separated by U+0001 and sent without
 * escaping. EventReportThread returns only after its attempts, up to five, and stops at an answer
 * that holds a zero. The fixture points the settings at the collector before each test; afterwards
 * it releases held answers and drains the queue.
 */
#include "TelemetryTestEnv.h"

#include "common/AnalyticsConfig.h"
#include "common/DeviceId.h"
#include "common/Telemetry.h"
#include "platform/Codepage.h"
#include "platform/Registry.h"

#include <ctime>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>

using namespace telemetry_test;

namespace {

// The log must never contain this key, as the logging test checks.
const char* const kTestAppKey = "9876543210123";
const char* const kUploadPath = "/qx-bi-log-service/UploadHttpServlet";
const uint32_t kDrainMs = 60000; // a guard against a hang, not a timing expectation

void StoreBinary(const std::string& valueName, const std::string& bytes) {
    platform::RegValue value;
    value.type = platform::kRegBinary;
    value.bytes.assign(bytes.begin(), bytes.end());
    ASSERT_TRUE(platform::RegWriteValue(platform::RegHive::CurrentUser, GameSettingsKey, valueName, value));
}

std::string StoredDeviceId() {
    platform::RegValue value;
    if (!platform::RegReadValue(platform::RegHive::CurrentUser, GameSettingsKey, DeviceIdValueName, value))
        return std::string();
    return std::string(value.bytes.begin(), value.bytes.end());
}

// The body must begin with this byte for byte, since nothing is percent-encoded.
std::string BodyPrefix() {
    return std::string("appkey=") + kTestAppKey + "&type=adevent&log=";
}

// The record part of a collected body (fails the test when the body does not have the form).
std::string RecordOf(const CollectedRequest& request) {
    const std::string prefix = BodyPrefix();
    EXPECT_EQ(request.body.substr(0, prefix.size()), prefix);
    // On a short body the EXPECT above fails and an empty record is returned, so the checks that
    // follow fail instead of reading out of range.
    return request.body.size() >= prefix.size() ? request.body.substr(prefix.size()) : std::string();
}

// Reads local "YYYY-MM-DD HH:MM:SS" text and returns -1 when it does not parse. tm_isdst -1 lets
// mktime decide daylight saving, so the result compares with std::time.
std::time_t ParseTimestamp(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    if (in.fail())
        return -1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

size_t CountOccurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Restarting at pos + 1 would count overlapping matches; the needles used here cannot overlap.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++count;
    return count;
}

class TelemetryTest : public TempDirTest {
  protected:
    // The settings are reset before the base URL and app key are set, so a test can still override
    // them afterwards.
    void SetUp() override {
        TempDirTest::SetUp();
        ResetAnalyticsSettings();
        SetAnalyticsBaseUrl(m_collector.BaseUrl());
        SetAnalyticsAppKey(kTestAppKey);
    }

    void TearDown() override {
        // Release comes first: an answer left held would otherwise keep its upload pending until
        // the drain limit.
        m_collector.Release();
        WaitForPendingEvents(kDrainMs);
        EXPECT_EQ(PendingEventCount(), 0);
        ResetAnalyticsSettings();
        TempDirTest::TearDown();
    }

    Collector m_collector;
};

} // namespace

TEST_F(TelemetryTest, InstallSuccessRecordHasTheEighteenFields) {
    StoreBinary(DeviceIdValueName, "stored-device-id");
    const std::time_t before = std::time(nullptr);
    ReportEvent(L"LE_InstallSuccess", L"");
    WaitForPendingEvents(kDrainMs);
    const std::time_t after = std::time(nullptr);

    const auto requests = m_collector.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kUploadPath);
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");

    const std::string record = RecordOf(requests[0]);
    // 17 separators mean 18 fields. They are counted on the raw record so that a trailing empty
    // field cannot go unnoticed.
    EXPECT_EQ(CountOccurrences(record, "\x01"), 17u);
    const std::vector<std::string> fields = SplitRecord(record);
    ASSERT_EQ(fields.size(), 18u);

    EXPECT_TRUE(std::regex_match(fields[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
        << fields[0];
    const std::time_t stamp = ParseTimestamp(fields[0]);
    // One second of slack on each side, because the stamp holds whole seconds.
    EXPECT_GE(stamp, before - 1);
    EXPECT_LE(stamp, after + 1);

    // Fields 1 to 17, starting with the stored device identifier. Field 6 is "pc" because no gclid
    // is stored, then come the empty bi-id field, the event name and the empty detail.
    const std::vector<std::string> expected = {"stored-device-id",
                                               "1000000002",
                                               "0",
                                               "0",
                                               "pc",
                                               "pc",
                                               "0x0",
                                               "network",
                                               "0",
                                               "1000",
                                               "v1.8",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "LE_InstallSuccess",
                                               ""};
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()), expected);
}

TEST_F(TelemetryTest, BiIdFileAndGclidFillTheirFields) {
    StoreBinary(DeviceIdValueName, "stored-device-id");
    StoreBinary(GclidValueName, "Cj0KCQ");
    // Taken whole: no trimming of blanks or line ends; UTF-8 decoded and re-encoded unchanged.
    const std::string biId = " bi-\xe3\x83\xb4\xe3\x82\xa9 42\r\n";
    // The qxbiID file is read from the working directory, which is this test's temporary folder.
    WriteFileBytes(m_dir / "qxbiID", biId);

    ReportEvent(L"LE_LauncherStart", L"");
    WaitForPendingEvents(kDrainMs);

    const auto requests = m_collector.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<std::string> fields = SplitRecord(RecordOf(requests[0]));
    ASSERT_EQ(fields.size(), 18u);
    // A stored gclid replaces "pc" in field 6 with the gclid marker.
    EXPECT_EQ(fields[6], "gclid\x02"
                         "Cj0KCQ");
    EXPECT_EQ(fields[15], biId);
    EXPECT_EQ(fields[16], "LE_LauncherStart");
}

TEST_F(TelemetryTest, DetailWithFormSeparatorsArrivesUnchanged) {
    StoreBinary(DeviceIdValueName, "id");
    // Holds every form separator (&, =, ?, +, %) and a non-ASCII character.
    const std::wstring detail = L"url=http://h/a?b=1&c=2 ア+%20";
    ReportEvent(L"LE_GamePatchFail", detail);
    WaitForPendingEvents(kDrainMs);

    const auto requests = m_collector.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string detailUtf8 = platform::WideToUtf8String(detail);
    // Nothing is percent-encoded: the detail ends the body byte for byte.
    ASSERT_GE(requests[0].body.size(), detailUtf8.size());
    EXPECT_EQ(requests[0].body.substr(requests[0].body.size() - detailUtf8.size()), detailUtf8);
    const std::vector<std::string> fields = SplitRecord(RecordOf(requests[0]));
    ASSERT_EQ(fields.size(), 18u);
    // The detail is the last field, unchanged.
    EXPECT_EQ(fields[17], detailUtf8);
}

// Launch.log holds each body with the appkey emptied. Format-like text in the detail appears
// literally.
TEST_F(TelemetryTest, BodyIsLoggedAsTextWithTheKeyBlanked) {
    StoreBinary(DeviceIdValueName, "id");
    ReportEvent(L"LE_GameStartError", L"100%s %d %n%%");
    WaitForPendingEvents(kDrainMs);
    ASSERT_EQ(m_collector.Requests().size(), 1u);

    const std::string log = ReadFileBytes(m_dir / "Launch.log");
    const std::string record = RecordOf(m_collector.Requests()[0]);
    // In the log line the body follows "]: ".
    EXPECT_NE(log.find("]: appkey=&type=adevent&log=" + record), std::string::npos) << log;
    EXPECT_NE(log.find("LE_GameStartError\x01"
                       "100%s %d %n%%"),
              std::string::npos);
    EXPECT_EQ(log.find(kTestAppKey), std::string::npos);
}

// The status and answer the collector returns, and the number of attempts expected.
struct AttemptCase {
    const char* name;
    int status;
    const char* answer;
    size_t attempts;
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const AttemptCase& c, std::ostream* os) {
    *os << c.name;
}

class TelemetryAttemptTest : public TelemetryTest, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(TelemetryAttemptTest, AttemptsUntilTheAnswerHoldsAZero) {
    StoreBinary(DeviceIdValueName, "id");
    m_collector.SetAnswer(GetParam().status, GetParam().answer);
    // The requests are read right after this call, so it must return only once its attempts are
    // done.
    EventReportThread(L"LE_UpdateSelfStart", L"detail");

    const auto requests = m_collector.Requests();
    ASSERT_EQ(requests.size(), GetParam().attempts);
    // Every attempt carries the record built once, timestamp included.
    for (const auto& request : requests)
        EXPECT_EQ(request.body, requests[0].body);
    // Each attempt writes one log line.
    EXPECT_EQ(CountOccurrences(ReadFileBytes(m_dir / "Launch.log"), "appkey=&type=adevent"),
              GetParam().attempts);
}

// Attempts stop at the first answer whose body contains '0' anywhere, whatever the status. "code
// 10" and a 500 with "{code:0}" stop after one attempt; "1", an empty body, "{code:1}" and a 404
// use all five.
INSTANTIATE_TEST_SUITE_P(Answers, TelemetryAttemptTest,
                         ::testing::Values(AttemptCase{"One", 200, "1", 5}, AttemptCase{"Empty", 200, "", 5},
                                           AttemptCase{"CodeOne", 200, "{code:1}", 5},
                                           AttemptCase{"NotFound", 404, "not found", 5},
                                           AttemptCase{"CodeZero", 200, "{code:0}", 1},
                                           AttemptCase{"Zero", 200, "0", 1},
                                           AttemptCase{"ServerErrorWithZero", 500, "{code:0}", 1},
                                           AttemptCase{"ZeroInside", 200, "code 10", 1}),
                         [](const ::testing::TestParamInfo<AttemptCase>& info) { return info.param.name; });

TEST_F(TelemetryTest, UnreachableServiceMakesFiveAttemptsThenDrops) {
    // The collector is created and destroyed within the scope, so its port no longer accepts
    // connections.
    int closedPort = 0;
    {
        Collector gone;
        closedPort = gone.Port();
    }
    SetAnalyticsBaseUrl("http://127.0.0.1:" + std::to_string(closedPort));
    StoreBinary(DeviceIdValueName, "id");
    EventReportThread(L"LE_GameCheckUpdate", L"");
    // No request ever arrives, so the log lines are what count the attempts.
    EXPECT_EQ(CountOccurrences(ReadFileBytes(m_dir / "Launch.log"), "appkey=&type=adevent"), 5u);
}

TEST_F(TelemetryTest, FiveQuickEventsArriveAsFiveRecords) {
    // No identifier stored yet: five threads race to create it and must agree.
    const std::set<std::string> details = {"d1", "d2", "d3", "d4", "d5"};
    // The five events are queued from this thread and upload concurrently.
    for (const std::string& d : details)
        ReportEvent(L"LE_CPDownPage", platform::Utf8ToWideString(d));
    WaitForPendingEvents(kDrainMs);
    EXPECT_EQ(PendingEventCount(), 0);

    const auto requests = m_collector.Requests();
    ASSERT_EQ(requests.size(), 5u);
    std::set<std::string> seenDetails;
    std::set<std::string> seenIds;
    for (const auto& request : requests) {
        const std::vector<std::string> fields = SplitRecord(RecordOf(request));
        ASSERT_EQ(fields.size(), 18u);
        EXPECT_NE(ParseTimestamp(fields[0]), -1) << fields[0];
        seenIds.insert(fields[1]);
        seenDetails.insert(fields[17]);
    }
    EXPECT_EQ(seenDetails, details);
    // All five records carry one identifier, and it is the one that ends up stored.
    ASSERT_EQ(seenIds.size(), 1u);
    EXPECT_EQ(*seenIds.begin(), StoredDeviceId());
}

TEST_F(TelemetryTest, WaitLetsAnEventInFlightFinish) {
    StoreBinary(DeviceIdValueName, "id");
    // The collector records the request but does not answer, so the upload stays pending.
    m_collector.Hold();
    ReportEvent(L"LE_GameStartSuccess", L"");
    ASSERT_TRUE(m_collector.WaitForRequests(1));
    // The request has arrived but is unanswered, so one event is still counted.
    EXPECT_EQ(PendingEventCount(), 1);

    // Answer only a little later, while this thread already waits.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_collector.Release();
    });
    WaitForPendingEvents(kDrainMs);
    // Read before the join: this shows WaitForPendingEvents returned only after the release.
    const bool releasedBeforeReturn = m_collector.IsReleased();
    const int pendingAfter = PendingEventCount();
    releaser.join();

    EXPECT_TRUE(releasedBeforeReturn);
    EXPECT_EQ(pendingAfter, 0);
    EXPECT_EQ(m_collector.Requests().size(), 1u);
}

TEST_F(TelemetryTest, WaitIsBoundedWhenAnUploadHangs) {
    StoreBinary(DeviceIdValueName, "id");
    m_collector.Hold();
    ReportEvent(L"LE_GameStartSuccess", L"");
    ASSERT_TRUE(m_collector.WaitForRequests(1));

    // A 50 ms limit: the call has to return even while the answer is held.
    WaitForPendingEvents(50);
    // It came back although the upload is still held.
    EXPECT_EQ(PendingEventCount(), 1);

    m_collector.Release();
    WaitForPendingEvents(kDrainMs);
    EXPECT_EQ(PendingEventCount(), 0);
}

TEST_F(TelemetryTest, DisabledTelemetryReportsNothing) {
    // When disabled, nothing is queued, nothing is sent, and Launch.log is not even created.
    SetAnalyticsEnabled(false);
    ReportEvent(L"LE_LauncherStart", L"");
    EXPECT_EQ(PendingEventCount(), 0);
    WaitForPendingEvents(kDrainMs);
    EXPECT_TRUE(m_collector.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "Launch.log"));
}

TEST_F(TelemetryTest, RecordPiecesWithoutUpload) {
    StoreBinary(DeviceIdValueName, "abc");
    // "pc" stands in the gclid field when no gclid value is stored.
    EXPECT_EQ(GetGclidOrPc(), L"pc");
    EXPECT_EQ(ReadBiIdFile(), L"");
    WriteFileBytes(m_dir / "qxbiID", "");
    // A missing file and an empty file both give empty text.
    EXPECT_EQ(ReadBiIdFile(), L"");

    const std::wstring stamp = FormatNowTimestamp();
    // 19 characters: "YYYY-MM-DD HH:MM:SS".
    EXPECT_EQ(stamp.size(), 19u);
    EXPECT_NE(ParseTimestamp(platform::WideToUtf8String(stamp)), -1);

    const std::wstring record = BuildEventRecord(L"LE_RPInstallFail", L"a\x01"
                                                                      L"b");
    // No escaping: a separator inside the detail makes a 19th field.
    EXPECT_EQ(SplitRecord(platform::WideToUtf8String(record)).size(), 19u);
    // The record ends with a separator, the event name, a separator and the detail exactly as
    // passed.
    const std::wstring tail = L"\x01LE_RPInstallFail\x01"
                              L"a\x01"
                              L"b";
    ASSERT_GT(record.size(), tail.size());
    EXPECT_EQ(record.substr(record.size() - tail.size()), tail);
}
