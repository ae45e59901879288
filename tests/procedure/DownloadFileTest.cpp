// DownloadFile against a misbehaving loopback server: attempts, passes, engine names in the log,
// the encoded wire URL, the free-space question and the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "Procedure/ProcedureManager.h"
#include "ProcedureTestSupport.h"
#include "download/CAutoDownload_Curl.h"
#include "support/TestHttpServer.h"

using namespace proc_test;
using kt_test::Behaviour;

namespace {

// Starts the loopback server, hands the manager a recording window and scripted questions, and
// pins the free-space answer before each test.
class DownloadFileTest : public LayoutTest {
  protected:
    void SetUp() override {
        LayoutTest::SetUp();
        ASSERT_TRUE(m_server.Start());
        m_manager.Init(&m_window, &m_questions);
        // A download never depends on the real volume's free space in these tests.
        m_manager.SetFreeSpaceQuery([](const std::string&, uint64_t& free) {
            // 0x80000000 is exactly 2 GiB, the smallest amount DownloadSpaceTest shows still
            // downloads.
            free = 0x80000000ull;
            return true;
        });
        // Cleared after Init, so the log counts below see only the download's own lines.
        ClearLog();
    }

    // The path is used as written; tests pass backslashed paths and check they reach the server
    // with "/".
    std::string Url(const std::string& path) const { return m_server.BaseUrl() + path; }

    std::vector<std::string> AttemptLines() const { return LogLinesStartingWith("start file download: "); }
    std::vector<std::string> FailLines() const { return LogLinesStartingWith("start file download fail: "); }
    std::vector<std::string> SuccessLines() const {
        return LogLinesStartingWith("start file download success : ");
    }

    static std::string EngineOf(const std::string& attemptLine) {
        // "start file download: <engine> <local> <-- <url> "
        const std::string rest = attemptLine.substr(std::string("start file download: ").size());
        return rest.substr(0, rest.find(' '));
    }
    // "temp_d" is resolved against the working directory; a missing folder yields an empty list.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> out;
        if (std::filesystem::exists("temp_d"))
            for (auto& e : std::filesystem::directory_iterator("temp_d"))
                out.push_back(e.path().filename().string());
        return out;
    }

    kt_test::TestHttpServer m_server;
    TestWindow m_window;
    ScriptedQuestions m_questions;
    // Declared after the window and the questions, so it is destroyed before the objects it was
    // given pointers to in Init.
    ProcedureManager m_manager;
};

TEST_F(DownloadFileTest, SuccessPutsTheFileInPlaceAndLeavesNothingInTempD) {
    const std::string body(100000, 'x');
    m_server.AddFile("/dir/data.bin", body);
    // The third argument shows up as the first field of the success line, "7" here.
    ASSERT_TRUE(m_manager.DownloadFile(Url("\\dir\\data.bin"), "data.bin", 7));
    EXPECT_EQ(TestDir::Read("data.bin"), body);
    EXPECT_TRUE(TempFiles().empty());
    ASSERT_EQ(AttemptLines().size(), 1u);
    EXPECT_EQ(EngineOf(AttemptLines()[0]), "Curl");
    ASSERT_EQ(SuccessLines().size(), 1u);
    // The success line logs the URL with "/" separators, a "?rand=<digits>" query and a trailing
    // blank.
    EXPECT_TRUE(std::regex_match(SuccessLines()[0],
                                 std::regex("start file download success : 7 data\\.bin <-- " +
                                            m_server.BaseUrl() + "/dir/data\\.bin\\?rand=[0-9]+ ")))
        << SuccessLines()[0];
    // The last progress report covers the whole file.
    auto progress = m_window.Only(NM_DOWNLOAD_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().w, static_cast<intptr_t>(body.size()));
    EXPECT_EQ(progress.back().l, static_cast<intptr_t>(body.size()));
}

TEST_F(DownloadFileTest, EmptyUrlFailsWithoutLogOrTempFolder) {
    EXPECT_FALSE(m_manager.DownloadFile("", "x.bin", 1));
    // An empty URL ends before any request or folder creation; the log is empty or holds one empty
    // line.
    EXPECT_TRUE(LogLines().empty() || (LogLines().size() == 1 && LogLines()[0].empty()));
    EXPECT_FALSE(std::filesystem::exists("temp_d"));
}

// Every failing server behaviour: six attempts, "Curl" three times then "Ant" three times,
// one failure line with the encoded wire URL; the next download starts on "Curl" again.
struct FailCase {
    const char* name;
    Behaviour behaviour;
    // Expected ResponseCode in the failure line; -1 accepts any integer, including a negative one.
    int responseCode;
};

class DownloadFailTest : public DownloadFileTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DownloadFailTest, SixAttemptsThenOneFailureLine) {
    m_server.AddFile("/files/pack_1.zip", std::string(5000, 'p'));
    m_server.SetBehaviour("/files/pack_1.zip", GetParam().behaviour);
    EXPECT_FALSE(m_manager.DownloadFile(Url("\\files\\pack_1.zip"), "pack_1.zip", 3));
    EXPECT_FALSE(std::filesystem::exists("pack_1.zip"));
    const auto attempts = AttemptLines();
    // Two passes of three attempts each, the first on Curl and the second on Ant, each reaching
    // the server.
    ASSERT_EQ(attempts.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(EngineOf(attempts[static_cast<size_t>(i)]), i < 3 ? "Curl" : "Ant");
    EXPECT_EQ(m_server.CountRequests("/files/pack_1.zip"), 6);
    const auto fails = FailLines();
    ASSERT_EQ(fails.size(), 1u);
    // The failure line shows the encoded form: "_" as %5F and "=" as %3D, with dots and "?"
    // escaped for the regex.
    const std::string expected =
        "start file download fail: 3 pack_1.zip <-- " + m_server.BaseUrl() +
        "/files/pack%5F1\\.zip\\?rand%3D[0-9]+ ResponseCode =" +
        (GetParam().responseCode < 0 ? std::string("-?[0-9]+") : std::to_string(GetParam().responseCode)) +
        ", State = 0"; // read after the last Reset
    EXPECT_TRUE(std::regex_match(fails[0], std::regex(expected))) << fails[0];
    // After a total failure the label flag is 1 and both engines are back to ADS_IDLE.
    EXPECT_EQ(m_manager.GetEngineLabelFlag(), 1u);
    EXPECT_EQ(m_manager.GetPrimaryEngine()->GetState(), ADS_IDLE);
    EXPECT_EQ(m_manager.GetSecondEngine()->GetState(), ADS_IDLE);

    // The next download begins with "Curl" again.
    ClearLog();
    m_server.AddFile("/ok.txt", "ok");
    EXPECT_TRUE(m_manager.DownloadFile(Url("/ok.txt"), "ok.txt", 3));
    ASSERT_EQ(AttemptLines().size(), 1u);
    EXPECT_EQ(EngineOf(AttemptLines()[0]), "Curl");
}

INSTANTIATE_TEST_SUITE_P(Behaviours, DownloadFailTest,
                         ::testing::Values(FailCase{"NoContentLength", Behaviour::NoContentLength, 200},
                                           FailCase{"NotFound", Behaviour::NotFound, 404},
                                           FailCase{"ShortBody", Behaviour::ShortBody, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadFileTest, NoContentLengthLeavesTheTemporaryFile) {
    m_server.AddFile("/a/pack_3.zip", "content");
    m_server.SetBehaviour("/a/pack_3.zip", Behaviour::NoContentLength);
    EXPECT_FALSE(m_manager.DownloadFile(Url("/a/pack_3.zip"), "pack_3.zip", 3));
    // The local name "pack_3.zip" gives the temporary name "~Kt.temp.pack_3", which stays in
    // temp_d after this failure.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"~Kt.temp.pack_3"});
}

TEST_F(DownloadFileTest, RedirectToA200Succeeds) {
    m_server.AddFile("/real.bin", "payload");
    m_server.AddFile("/moved.bin", "old");
    m_server.SetBehaviour("/moved.bin", Behaviour::Redirect, "/real.bin");
    EXPECT_TRUE(m_manager.DownloadFile(Url("/moved.bin"), "got.bin", 2));
    EXPECT_EQ(TestDir::Read("got.bin"), "payload");
    // Following the redirect counts as a single attempt.
    EXPECT_EQ(AttemptLines().size(), 1u);
}

TEST_F(DownloadFileTest, StalledTransferIsAbandonedAndRetried) {
    // A one-unit low-speed limit makes the stall detectable quickly. It is reset on the next line
    // but one, before any assertion could end the test early.
    CAutoDownload_Curl::SetLowSpeedTimeForTests(1);
    m_server.AddFile("/slow.bin", std::string(20000, 's'));
    // The trailing 1 limits the stall to one request, so the second attempt, still on Curl, gets
    // the whole body.
    m_server.SetBehaviour("/slow.bin", Behaviour::Stall, "", 1);
    const bool ok = m_manager.DownloadFile(Url("/slow.bin"), "slow.bin", 2);
    CAutoDownload_Curl::SetLowSpeedTimeForTests(0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TestDir::Read("slow.bin"), std::string(20000, 's'));
    ASSERT_EQ(AttemptLines().size(), 2u);
    EXPECT_EQ(EngineOf(AttemptLines()[1]), "Curl");
}

TEST_F(DownloadFileTest, ShortBodyOnceThenWhole) {
    m_server.AddFile("/short.bin", std::string(8000, 'q'));
    m_server.SetBehaviour("/short.bin", Behaviour::ShortBody, "", 1);
    EXPECT_TRUE(m_manager.DownloadFile(Url("/short.bin"), "short.bin", 2));
    EXPECT_EQ(TestDir::Read("short.bin"), std::string(8000, 'q'));
    // A truncated first response costs one retry; the second request returns all 8000 bytes.
    EXPECT_EQ(AttemptLines().size(), 2u);
}

TEST_F(DownloadFileTest, WrongBodyIsDeliveredForTheCallerToCheck) {
    // The transfer itself cannot tell another body of the announced length; the procedures
    // compare the MD5 afterwards.
    m_server.AddFile("/w.bin", "abcdef");
    m_server.SetBehaviour("/w.bin", Behaviour::WrongBody);
    EXPECT_TRUE(m_manager.DownloadFile(Url("/w.bin"), "w.bin", 2));
    // Content differs but the length, 6, matches the announced one, so the transfer reports
    // success.
    EXPECT_NE(TestDir::Read("w.bin"), "abcdef");
    EXPECT_EQ(TestDir::Read("w.bin").size(), 6u);
}

TEST_F(DownloadFileTest, SecondPassRunsOnTheOtherEngineAndTheFlagStays) {
    m_server.AddFile("/later.bin", "later");
    // NotFound for three requests: the first pass fails three times on Curl, and the fourth
    // attempt, on Ant, succeeds.
    m_server.SetBehaviour("/later.bin", Behaviour::NotFound, "", 3);
    EXPECT_TRUE(m_manager.DownloadFile(Url("/later.bin"), "later.bin", 5));
    auto attempts = AttemptLines();
    ASSERT_EQ(attempts.size(), 4u);
    EXPECT_EQ(EngineOf(attempts[2]), "Curl");
    EXPECT_EQ(EngineOf(attempts[3]), "Ant");
    // A success on the second engine leaves the flag at 0, unlike the 1 after a total failure, and
    // the next download starts on Ant.
    EXPECT_EQ(m_manager.GetEngineLabelFlag(), 0u);
    ClearLog();
    EXPECT_TRUE(m_manager.DownloadFile(Url("/later.bin"), "later2.bin", 5));
    ASSERT_EQ(AttemptLines().size(), 1u);
    EXPECT_EQ(EngineOf(AttemptLines()[0]), "Ant");
}

TEST_F(DownloadFileTest, UnderscoreIsRequestedAsPercent5F) {
    m_server.AddFile("/AutoPatch/AutoPatch_1.0_1.1/pack_0.zip", "zip");
    // UnderscoreOnlyEncoded is the server's default for every path, so the one request must
    // already carry the encoded form.
    m_server.SetDefaultBehaviour(Behaviour::UnderscoreOnlyEncoded);
    EXPECT_TRUE(m_manager.DownloadFile(Url("\\AutoPatch\\AutoPatch_1.0_1.1\\pack_0.zip"), "pack_0.zip", 3));
    EXPECT_EQ(TestDir::Read("pack_0.zip"), "zip");
    const auto targets = m_server.RequestTargets();
    ASSERT_EQ(targets.size(), 1u);
    // Each "_" goes out as %5F and "=" as %3D, while dots and "/" stay literal.
    EXPECT_TRUE(std::regex_match(
        targets[0], std::regex("/AutoPatch/AutoPatch%5F1\\.0%5F1\\.1/pack%5F0\\.zip\\?rand%3D[0-9]+")))
        << targets[0];
}

TEST_F(DownloadFileTest, BackslashesAndBlankAreSentEncodedAndLoggedPlain) {
    m_server.AddFile("/dir a/file-x.bin", "blank");
    EXPECT_TRUE(m_manager.DownloadFile(Url("\\dir a\\file-x.bin"), "file-x.bin", 2));
    const auto targets = m_server.RequestTargets();
    ASSERT_EQ(targets.size(), 1u);
    // On the wire the blank is %20 and "-" is %2D; the attempt line logs the same URL unencoded,
    // with "?rand=".
    EXPECT_TRUE(std::regex_match(targets[0], std::regex("/dir%20a/file%2Dx\\.bin\\?rand%3D[0-9]+")))
        << targets[0];
    ASSERT_EQ(AttemptLines().size(), 1u);
    EXPECT_TRUE(std::regex_match(AttemptLines()[0],
                                 std::regex("start file download: Curl file-x\\.bin <-- " +
                                            m_server.BaseUrl() + "/dir a/file-x\\.bin\\?rand=[0-9]+ ")))
        << AttemptLines()[0];
}

// The free-space question: below 2 GiB asks and fails without a request; exactly 2 GiB and a
// failed query go on.
struct SpaceCase {
    const char* name;
    bool queryOk;
    uint64_t freeBytes;
    // Whether the download is expected to go ahead; if so, one request and no question.
    bool downloads;
};

class DownloadSpaceTest : public DownloadFileTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(DownloadSpaceTest, AsksOnlyBelowTwoGiB) {
    const SpaceCase c = GetParam();
    // c is captured by value, so the stored query does not refer to this test's local variable.
    m_manager.SetFreeSpaceQuery([c](const std::string&, uint64_t& free) {
        free = c.freeBytes;
        return c.queryOk;
    });
    m_server.AddFile("/s.bin", "space");
    EXPECT_EQ(m_manager.DownloadFile(Url("/s.bin"), "s.bin", 1), c.downloads);
    EXPECT_EQ(m_server.CountRequests("/s.bin"), c.downloads ? 1 : 0);
    const auto asked = m_questions.Asked();
    if (c.downloads) {
        EXPECT_TRUE(asked.empty());
    } else {
        // One question, recorded as a pair of wide strings compared with the exact texts below.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, L"所要ディスクスペース（容量）不足");
        EXPECT_EQ(asked[0].second, L"メッセージ");
        // A refused download logs no attempt.
        EXPECT_TRUE(AttemptLines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Space, DownloadSpaceTest,
                         ::testing::Values(SpaceCase{"BelowTwoGiB", true, 0x7FFFFFFFull, false},
                                           SpaceCase{"ExactlyTwoGiB", true, 0x80000000ull, true},
                                           SpaceCase{"QueryFails", false, 0, true},
                                           SpaceCase{"Plenty", true, 1ull << 40, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
