/*
 * Drives CAutoDownload_Curl against the fixture's server, whose paths can be set to misbehave, and
 * checks what each download leaves behind. Attempt runs one download and returns its final state.
 * The tests then look at the target file, any files left in temp_d, the server's request log, the
 * log text and the messages a RecordingMessageTarget recorded. The received bytes go to a
 * temporary file named after the target and reach the target only on success. Reset returns a used
 * downloader to idle so it can take another Start.
 */
#include "DownloadTestSupport.h"

#include "platform/Event.h"

#include <algorithm>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Keeps only DM_STATE_CHANGED entries, in recording order, and reads each one's text as the state
// number; std::stoul throws if the text is not a number, which fails the test.
std::vector<AutoDownloadState> StatesOf(const RecordingMessageTarget& target) {
    std::vector<AutoDownloadState> states;
    for (const auto& entry : target.Entries()) {
        if (entry.msg == DM_STATE_CHANGED) {
            states.push_back(static_cast<AutoDownloadState>(std::stoul(entry.text)));
        }
    }
    return states;
}

} // namespace

TEST_F(DownloadTest, SuccessReportsStatesAndProgressAndLeavesNoTemporaryFile) {
    // Three MiB plus 17 bytes, so the transfer is large enough to produce progress reports between
    // RUNNING and DONE.
    const std::string strContent = MakeContent(3 * 1024 * 1024 + 17);
    m_server.AddFile("/OBT/Data/pack_3.zip", strContent);
    RecordingMessageTarget target(DownloadDecoder());
    CAutoDownload_Curl download;

    // The query string is part of the URL the server must see, and the 3 passed here must come
    // back as wParam on every message.
    EXPECT_EQ(ADS_DONE, Attempt(download, Url("/OBT/Data/pack_3.zip?rand=42"), "pack_3.zip", &target, 3));

    EXPECT_EQ(strContent, TestDir::Read("pack_3.zip"));
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(200, download.GetResponseCode());
    EXPECT_EQ(std::vector<std::string>{"/OBT/Data/pack_3.zip?rand=42"}, m_server.RequestTargets());

    // READY, RUNNING, then progress reports only, then DONE.
    const auto entries = target.Entries();
    // Four entries at least: READY, RUNNING, one progress report and DONE.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ((std::vector<AutoDownloadState>{ADS_READY, ADS_RUNNING, ADS_DONE}), StatesOf(target));
    EXPECT_EQ(DM_STATE_CHANGED, entries[0].msg);
    EXPECT_EQ(DM_STATE_CHANGED, entries[1].msg);
    EXPECT_EQ(DM_STATE_CHANGED, entries.back().msg);
    const std::string strTotal = std::to_string(strContent.size());
    // Every entry between the second and the last must be a progress report, so no state change
    // can hide among them.
    for (size_t i = 2; i + 1 < entries.size(); ++i) {
        ASSERT_EQ(DM_PROGRESS, entries[i].msg) << i;
        // The receiver sees the sample: the announced size and a non-zero count not above it.
        std::istringstream fields(entries[i].text);
        std::string strKnown;
        int64_t nTotal = 0;
        int64_t nReceived = 0;
        // Progress text is three space-separated fields: the word known, the announced total and
        // the count received so far.
        fields >> strKnown >> nTotal >> nReceived;
        EXPECT_EQ("known", strKnown);
        EXPECT_EQ(static_cast<int64_t>(strContent.size()), nTotal);
        EXPECT_GT(nReceived, 0);
        EXPECT_LE(nReceived, nTotal);
    }
    for (const auto& entry : entries) {
        EXPECT_EQ(3u, entry.wParam);
        // lParam carries the downloader's address as a CAutoDownload pointer, so the comparison
        // casts to the base type first.
        EXPECT_EQ(reinterpret_cast<intptr_t>(static_cast<CAutoDownload*>(&download)), entry.lParam);
    }
    int64_t nTotal = 0;
    int64_t nReceived = 0;
    // After a finished transfer GetProgress succeeds, which is not so before any transfer.
    EXPECT_TRUE(download.GetProgress(nTotal, nReceived));
    EXPECT_GE(download.GetSpeed(), 0);
}

// A failed transfer ends in phase 3, leaves an existing target alone and keeps its temporary file.
struct FailureCase {
    const char* szName;
    kt_test::Behaviour eBehaviour;
    AutoDownloadState nState;
    int32_t nResponseCode; // -1: not checked (no complete response)
};
// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.szName;
}

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// A file named data.bin with the text previous is written first, so a failure that touched the
// target would show.
TEST_P(DownloadFailureTest, FailsAndLeavesTargetUntouched) {
    const FailureCase& c = GetParam();
    m_server.AddFile("/f/data.bin", MakeContent(200000));
    m_server.SetBehaviour("/f/data.bin", c.eBehaviour);
    TestDir::Write("./data.bin", "previous");
    RecordingMessageTarget target(DownloadDecoder());
    CAutoDownload_Curl download;

    EXPECT_EQ(c.nState, Attempt(download, Url("/f/data.bin"), "data.bin", &target));

    // Each failure state, whichever one the case expects, must fall in the failed phase.
    EXPECT_EQ(ADS_PHASE_FAILED, AdsPhase(download.GetState()));
    if (c.nResponseCode >= 0) {
        EXPECT_EQ(c.nResponseCode, download.GetResponseCode());
    }
    EXPECT_EQ("previous", TestDir::Read("data.bin"));
    // The temporary file stays after a failure; its name is the target's base name without
    // extension.
    EXPECT_EQ(std::vector<std::string>{"~Kt.temp.data"}, TempFiles());
    EXPECT_EQ((std::vector<AutoDownloadState>{ADS_READY, ADS_RUNNING, c.nState}), StatesOf(target));
}

INSTANTIATE_TEST_SUITE_P(
    Misbehaving, DownloadFailureTest,
    ::testing::Values(FailureCase{"NotFound", kt_test::Behaviour::NotFound, ADS_FAILED, 404},
                      FailureCase{"NoContentLength", kt_test::Behaviour::NoContentLength, ADS_FAILED_LENGTH,
                                  200},
                      FailureCase{"ShortBody", kt_test::Behaviour::ShortBody, ADS_FAILED, -1}),
    [](const auto& info) { return std::string(info.param.szName); });

// Without a Content-Length header the announced length is -1. The whole 5000-byte body still lands
// in the temporary file, but the lengths disagree, so the download ends in ADS_FAILED_LENGTH and
// the target is never created.
TEST_F(DownloadTest, NoContentLengthLogsBothLengthsAndSendsNoProgress) {
    const std::string strContent = MakeContent(5000);
    m_server.AddFile("/chunked.txt", strContent);
    m_server.SetBehaviour("/chunked.txt", kt_test::Behaviour::NoContentLength);
    RecordingMessageTarget target(DownloadDecoder());
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_FAILED_LENGTH, Attempt(download, Url("/chunked.txt"), "chunked.txt", &target));

    EXPECT_NE(std::string::npos, LogText().find("]: file len not mate httpLen = -1,downedlen = 5000\r\n"));
    EXPECT_EQ(strContent, TestDir::Read("temp_d/~Kt.temp.chunked")); // the whole body arrived
    EXPECT_FALSE(std::filesystem::exists("chunked.txt"));
    for (const auto& entry : target.Entries()) {
        // With no announced total no progress is sent, so every recorded entry is a state change.
        EXPECT_EQ(DM_STATE_CHANGED, entry.msg); // total 0: no progress reports
    }
}

// The test relies on the server refusing only the first request, so the second attempt with the
// same downloader gets the file.
TEST_F(DownloadTest, NotFoundDoesNotCreateTargetAndNextDownloadReusesTheDownloader) {
    m_server.AddFile("/a/x.ini", "content");
    m_server.SetBehaviour("/a/x.ini", kt_test::Behaviour::NotFound, {}, 1);
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_FAILED, Attempt(download, Url("/a/x.ini"), "x.ini", nullptr));
    EXPECT_EQ(404, download.GetResponseCode());
    EXPECT_FALSE(std::filesystem::exists("x.ini"));
    download.Reset();
    // Reset brings the downloader from a failed state back to ADS_IDLE, which is what lets the
    // next attempt start.
    EXPECT_EQ(ADS_IDLE, download.GetState());

    EXPECT_EQ(ADS_DONE, Attempt(download, Url("/a/x.ini"), "x.ini", nullptr));
    EXPECT_EQ(200, download.GetResponseCode());
    EXPECT_EQ("content", TestDir::Read("x.ini"));
    EXPECT_TRUE(TempFiles().empty());
}

// A redirect is followed, and the server's log shows both paths in order.
TEST_F(DownloadTest, RedirectToOkSucceeds) {
    m_server.AddFile("/real/file.dat", "redirected body");
    m_server.SetBehaviour("/old/file.dat", kt_test::Behaviour::Redirect, "/real/file.dat");
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_DONE, Attempt(download, Url("/old/file.dat"), "file.dat", nullptr));

    EXPECT_EQ(200, download.GetResponseCode());
    EXPECT_EQ("redirected body", TestDir::Read("file.dat"));
    EXPECT_EQ((std::vector<std::string>{"/old/file.dat", "/real/file.dat"}), m_server.RequestTargets());
}

TEST_F(DownloadTest, RedirectInACircleFailsInsteadOfHanging) {
    m_server.SetBehaviour("/loop.dat", kt_test::Behaviour::Redirect, "/loop.dat");
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_FAILED, Attempt(download, Url("/loop.dat"), "loop.dat", nullptr));

    // 31 requests are the first request and 30 redirections; then the download gives up with
    // ADS_FAILED instead of looping forever.
    EXPECT_EQ(31, m_server.CountRequests("/loop.dat")); // the request and 30 redirections
    EXPECT_FALSE(std::filesystem::exists("loop.dat"));
}

TEST_F(DownloadTest, StalledTransferFailsUnderTheLowSpeedRule) {
    m_server.AddFile("/stall.bin", MakeContent(100000));
    // A few bytes only: libcurl averages the speed over several seconds.
    m_server.SetBehaviour("/stall.bin", kt_test::Behaviour::Stall, "3");
    // The low-speed window is cut to one second so the stalled transfer fails quickly.
    CAutoDownload_Curl::SetLowSpeedTimeForTests(1);
    TestDir::Write("./stall.bin", "previous");
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_FAILED, Attempt(download, Url("/stall.bin"), "stall.bin", nullptr));

    EXPECT_EQ("previous", TestDir::Read("stall.bin"));
    // The three bytes that did arrive stay in the temporary file, while the old target keeps its
    // text.
    EXPECT_EQ(MakeContent(100000).substr(0, 3), TestDir::Read("temp_d/~Kt.temp.stall"));
}

// The server serves this file only under its escaped name, and the downloader sends the URL
// without normalising it. The plain name gets 404, and the escaped one succeeds and is saved under
// the plain local name.
TEST_F(DownloadTest, UnderscoreNameIsFetchedThroughItsEscape) {
    m_server.AddFile("/OBT/pack_3.zip", "escaped");
    m_server.SetBehaviour("/OBT/pack_3.zip", kt_test::Behaviour::UnderscoreOnlyEncoded);
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_FAILED, Attempt(download, Url("/OBT/pack_3.zip"), "pack_3.zip", nullptr));
    EXPECT_EQ(404, download.GetResponseCode());
    download.Reset();
    // The URL is used exactly as passed: the escape reaches the server.
    EXPECT_EQ(ADS_DONE, Attempt(download, Url("/OBT/pack%5F3.zip?rand%3D7"), "pack_3.zip", nullptr));
    EXPECT_EQ("escaped", TestDir::Read("pack_3.zip"));
    EXPECT_EQ((std::vector<std::string>{"/OBT/pack_3.zip", "/OBT/pack%5F3.zip?rand%3D7"}),
              m_server.RequestTargets());
}

TEST_F(DownloadTest, TargetInMissingDirectoryFailsToMoveAndCleansUp) {
    m_server.AddFile("/v.txt", "version");
    CAutoDownload_Curl download;

    // The downloader creates no directories, so moving into a path that does not exist fails as
    // ADS_FAILED_MOVE.
    EXPECT_EQ(ADS_FAILED_MOVE, Attempt(download, Url("/v.txt"), "missing/dir/v.txt", nullptr));

    // Directories are the caller's to create; the received file is not kept either.
    EXPECT_FALSE(std::filesystem::exists("missing"));
    // A failed move also removes the received temporary file, unlike a failed transfer.
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_NE(std::string::npos,
              LogText().find(
                  "]: FILE =AutoDownload_Curl.cpp, Line =222,DownFile Error MoveFile Error ErrorCode ="));
}

TEST_F(DownloadTest, ReadOnlyTargetIsReplaced) {
    m_server.AddFile("/ro.dat", "fresh");
    TestDir::Write("./ro.dat", "stale");
    // Only owner read permission is left, yet the download still replaces the file.
    std::filesystem::permissions("ro.dat", std::filesystem::perms::owner_read);
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_DONE, Attempt(download, Url("/ro.dat"), "ro.dat", nullptr));

    EXPECT_EQ("fresh", TestDir::Read("ro.dat"));
}

// A target on another file system than the working directory cannot take a rename: the
// received file is copied there and removed, and a copy that fails counts as a failed move.
TEST_F(DownloadTest, TargetOnAnotherFileSystemIsCopiedAndTheReceivedFileRemoved) {
    struct stat work {};
    struct stat shm {};
    // Skips unless temp_d and /dev/shm report different st_dev, since only then does a rename
    // across them fail and force the copy path.
    if (stat("temp_d", &work) != 0 || stat("/dev/shm", &shm) != 0 || work.st_dev == shm.st_dev) {
        GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    }
    std::string strFar = "/dev/shm/kttest.XXXXXX";
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so strFar then holds the created
    // folder's real name.
    if (mkdtemp(strFar.data()) == nullptr) {
        GTEST_SKIP() << "cannot create a folder in /dev/shm";
    }
    // Removes the folder when the test leaves, even after a failed expectation; the error_code
    // overload keeps remove_all from throwing out of the destructor.
    struct Remover {
        std::string strPath;
        ~Remover() {
            std::error_code ec;
            std::filesystem::remove_all(strPath, ec);
        }
    } remover{strFar};
    const std::string strContent = MakeContent(200000, 9);
    m_server.AddFile("/far.dat", strContent);
    TestDir::Write(strFar + "/far.dat", "stale");
    std::filesystem::create_directory(strFar + "/dir.dat");
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_DONE, Attempt(download, Url("/far.dat"), strFar + "/far.dat", nullptr));
    EXPECT_EQ(strContent, TestDir::Read(strFar + "/far.dat"));
    EXPECT_TRUE(TempFiles().empty());

    // A copy onto a directory fails: the result is ADS_FAILED_MOVE, the directory is untouched and
    // the temporary file is gone.
    EXPECT_EQ(ADS_FAILED_MOVE, Attempt(download, Url("/far.dat"), strFar + "/dir.dat", nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(strFar + "/dir.dat"));
    EXPECT_TRUE(TempFiles().empty());
    std::vector<std::string> farNames;
    for (const auto& entry : std::filesystem::directory_iterator(strFar)) {
        farNames.push_back(entry.path().filename().string());
    }
    std::sort(farNames.begin(), farNames.end());
    // Exactly the two names made by the test remain, so the failed copy left no partial file in
    // the far folder.
    EXPECT_EQ((std::vector<std::string>{"dir.dat", "far.dat"}), farNames); // no copy left behind
    EXPECT_NE(std::string::npos,
              LogText().find(
                  "]: FILE =AutoDownload_Curl.cpp, Line =222,DownFile Error MoveFile Error ErrorCode ="));
}

// A directory at the target path cannot be replaced; it survives and the received file is removed.
TEST_F(DownloadTest, TargetThatIsAFolderFailsToMoveAndCleansUp) {
    m_server.AddFile("/d.dat", "data");
    std::filesystem::create_directory("d.dat");
    CAutoDownload_Curl download;

    EXPECT_EQ(ADS_FAILED_MOVE, Attempt(download, Url("/d.dat"), "d.dat", nullptr));

    EXPECT_TRUE(std::filesystem::is_directory("d.dat"));
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_NE(std::string::npos, LogText().find("DownFile Error MoveFile Error ErrorCode ="));
}

// Refused requests: ADS_INVALID, reported once to the caller's target.
struct InvalidCase {
    const char* szName;
    const char* szUrl;
    const char* szLocal;
};
void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.szName;
}

class DownloadInvalidTest : public DownloadTest, public ::testing::WithParamInterface<InvalidCase> {};

// An empty URL or local path is refused at Start with ADS_INVALID. A second refusal sends nothing
// more, and Run on an unprepared downloader makes no request.
TEST_P(DownloadInvalidTest, StartRefuses) {
    const InvalidCase& c = GetParam();
    RecordingMessageTarget target(DownloadDecoder());
    CAutoDownload_Curl download;

    EXPECT_FALSE(download.Start(c.szUrl, c.szLocal, &target, 5));
    EXPECT_EQ(ADS_INVALID, download.GetState());
    EXPECT_FALSE(download.Start(c.szUrl, c.szLocal, &target, 5));
    download.Run(); // not ready: does nothing

    ASSERT_EQ(1u, target.Entries().size()); // the second refusal changes nothing
    EXPECT_EQ(DM_STATE_CHANGED, target.Entries()[0].msg);
    EXPECT_EQ(5u, target.Entries()[0].wParam);
    EXPECT_EQ(std::to_string(ADS_INVALID), target.Entries()[0].text);
    EXPECT_TRUE(m_server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, DownloadInvalidTest,
                         ::testing::Values(InvalidCase{"EmptyUrl", "", "a.txt"},
                                           InvalidCase{"EmptyLocalPath", "http://127.0.0.1:1/a.txt", ""},
                                           InvalidCase{"BothEmpty", "", ""}),
                         [](const auto& info) { return std::string(info.param.szName); });

// Start needs the temp_d folder and refuses with ADS_INVALID without it.
TEST_F(DownloadTest, StartWithoutTempFolderIsInvalid) {
    std::filesystem::remove("temp_d");
    CAutoDownload_Curl download;

    EXPECT_FALSE(download.Start(Url("/a.txt"), "a.txt", nullptr, 1));

    EXPECT_EQ(ADS_INVALID, download.GetState());
}

// Before any transfer GetProgress returns false and leaves both output values as they were, which
// is why they start at 11 and 22.
TEST_F(DownloadTest, ProgressIsUnavailableBeforeAnyTransfer) {
    CAutoDownload_Curl download;
    int64_t nTotal = 11;
    int64_t nReceived = 22;

    EXPECT_FALSE(download.GetProgress(nTotal, nReceived));

    EXPECT_EQ(11, nTotal);
    EXPECT_EQ(22, nReceived);
    EXPECT_EQ(0, download.GetSpeed());
    EXPECT_EQ(2, download.GetEngineType());
    EXPECT_EQ(0, download.GetResponseCode());
}

// Reset after a successful Start drops the prepared transfer, so Run makes no request. A fresh
// attempt afterwards still works.
TEST_F(DownloadTest, ResetBeforeRunReleasesThePreparedTransfer) {
    m_server.AddFile("/r.txt", "ready");
    CAutoDownload_Curl download;
    ASSERT_TRUE(download.Start(Url("/r.txt"), "r.txt", nullptr, 1));
    download.Reset();
    download.Run(); // idle: nothing happens

    EXPECT_EQ(ADS_IDLE, download.GetState());
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_EQ(ADS_DONE, Attempt(download, Url("/r.txt"), "r.txt", nullptr));
    EXPECT_EQ("ready", TestDir::Read("r.txt"));
}

// Tells the test when data has arrived, so it can act while the transfer hangs.
class DataArrivedTarget : public RecordingMessageTarget {
  public:
    DataArrivedTarget() : RecordingMessageTarget(DownloadDecoder()) {}
    // Forwards to the recording base first, then sets the event on a progress report; a
    // manual-reset event stays set, so later waits return at once.
    intptr_t Send(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) override {
        const intptr_t nResult = RecordingMessageTarget::Send(nMsg, wParam, lParam);
        if (nMsg == DM_PROGRESS) {
            m_dataArrived.Set();
        }
        return nResult;
    }
    platform::ManualResetEvent m_dataArrived;
};

// While Run blocks in a stalled transfer on the worker thread, a second Start is refused and
// leaves the state at ADS_RUNNING. Stop then ends the transfer, which passes through ADS_IDLE
// before ending in ADS_FAILED, and neither target file is created.
TEST_F(DownloadTest, StopFromAnotherThreadEndsTheTransferAndStartIsRefusedMeanwhile) {
    m_server.AddFile("/big.bin", MakeContent(100000));
    m_server.SetBehaviour("/big.bin", kt_test::Behaviour::Stall);
    // Long enough that only Stop can end the transfer.
    CAutoDownload_Curl::SetLowSpeedTimeForTests(3600);
    DataArrivedTarget target;
    CAutoDownload_Curl download;
    ASSERT_TRUE(download.Start(Url("/big.bin"), "big.bin", &target, 2));
    std::thread worker([&download] { download.Run(); });

    ASSERT_TRUE(target.m_dataArrived.Wait(platform::ManualResetEvent::kInfinite));
    EXPECT_FALSE(download.Start(Url("/big.bin"), "other.bin", &target, 9));
    EXPECT_EQ(ADS_RUNNING, download.GetState());
    download.Stop();
    worker.join();

    EXPECT_EQ(ADS_FAILED, download.GetState());
    EXPECT_EQ((std::vector<AutoDownloadState>{ADS_READY, ADS_RUNNING, ADS_IDLE, ADS_FAILED}),
              StatesOf(target));
    EXPECT_FALSE(std::filesystem::exists("big.bin"));
    EXPECT_FALSE(std::filesystem::exists("other.bin"));
}

// TempPathFor drops everything up to the last slash or backslash and then the last extension only.
// So a.tar.gz keeps .tar, a dot in a directory name is ignored, and two names differing only in
// extension share one temporary file.
TEST(DownloadTempPath, NameWithoutDirectoryAndExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"Data/pack_3.zip", "temp_d/~Kt.temp.pack_3"},
        {"temp_patch\\AutoPatch.ini", "temp_d/~Kt.temp.AutoPatch"},
        {"..\\client\\a.tar.gz", "temp_d/~Kt.temp.a.tar"},
        {"dir.d/noext", "temp_d/~Kt.temp.noext"},
        {"Data/pack_3.bin", "temp_d/~Kt.temp.pack_3"}, // shares the name with pack_3.zip
    };
    for (const auto& [szLocal, szTemp] : cases) {
        EXPECT_EQ(szTemp, CAutoDownload_Curl::TempPathFor(szLocal)) << szLocal;
    }
}
