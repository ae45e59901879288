// The loopback server: static files as the launcher asks for them, the telemetry upload, and
// the executable's start-up line, port file and clean stop on SIGINT and SIGTERM.
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PublisherTestSupport.h"
#include "tools/UpdateServer.h"

namespace fs = std::filesystem;
using namespace pubtest;

// Passed to posix_spawn so the child process inherits the test's environment.
extern char** environ;

namespace {

// Builds a served tree holding a version file, a 200000-byte file under a folder name with a
// space, an empty file and a file in a .publisher-work area. Beside the tree it puts an outside
// file, reached from inside the tree by a symlink.
class UpdateServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root = m_dir / "root";
        WriteTree(m_root, {{"GameVersion/version", "1.0\n"},
                           {"GameVersion/Game_1.0/Save Data/slot_1.sav", Bytes(200000, 1, true)},
                           {"GameVersion/Game_1.0/empty.txt", ""},
                           {".publisher-work/run-1/stage-1/secret", "half-written"}});
        WriteFile(m_dir / "outside.txt", "outside the tree");
        // The link lies inside the tree but points out of it, so resolution must look past the
        // link itself.
        fs::create_symlink(m_dir / "outside.txt", m_root + "/escape");
    }

    TestDir m_dir{true};
    std::string m_root;
};

// Each case gives a request path and whether ResolveServedPath accepts it. Doubled slashes and "."
// segments are tolerated. The root, a directory, climbing above the root, backslashes, the work
// area, the escaping link, relative paths and missing files are all refused.
TEST_F(UpdateServerTest, PathsStayInsideTheTree) {
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
        {"/GameVersion/version", true},
        {"/GameVersion//Game_1.0/./empty.txt", true},
        {"/", false},
        {"/GameVersion", false},
        {"/../outside.txt", false},
        {"/GameVersion/../../outside.txt", false},
        {"/GameVersion\\version", false},
        {"/.publisher-work/run-1/stage-1/secret", false},
        {"/escape", false},
        {"relative", false},
        {"/missing", false},
    };
    for (const auto& c : cases) {
        std::string fsPath;
        // Only the verdict is checked here; the path is streamed so that a failure names its case.
        EXPECT_EQ(ResolveServedPath(m_root, c.path, fsPath), c.ok) << c.path;
    }
}

// The record is everything after the first "log=" field, up to the end of the body, later '&'
// included. "catalog=x" is not a log field, so the match must start a field.
TEST_F(UpdateServerTest, TelemetryRecordIsTheLogField) {
    std::string record;
    // The literal is split after \x01 because a hex escape takes every following hex digit, and
    // "\x01b" would be one character.
    ASSERT_TRUE(ExtractTelemetryRecord("appkey=4632815364412&type=adevent&log=a\x01"
                                       "b&c=d",
                                       record));
    EXPECT_EQ(record, "a\x01"
                      "b&c=d");
    ASSERT_TRUE(ExtractTelemetryRecord("log=first&log=second", record));
    EXPECT_EQ(record, "first&log=second");
    EXPECT_FALSE(ExtractTelemetryRecord("appkey=1&type=adevent", record));
    EXPECT_FALSE(ExtractTelemetryRecord("appkey=1&catalog=x", record));
}

TEST_F(UpdateServerTest, ServesWhatTheLauncherAsksFor) {
    UpdateServer server;
    std::string error;
    // Port 0 lets the server choose; Port() then reports the bound port.
    ASSERT_TRUE(server.Start(m_root, 0, m_dir / "telemetry.log", error)) << error;
    ASSERT_GT(server.Port(), 0);

    const std::string file = ReadFile(m_root + "/GameVersion/Game_1.0/Save Data/slot_1.sav");
    // The query is ignored when resolving. The whole file must come back with a Content-Length and
    // without chunked encoding.
    HttpAnswer answer = HttpExchange(server.Port(), "GET",
                                     LauncherEncode("/GameVersion/Game_1.0/Save Data/slot_1.sav?rand=8231"));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-length"], std::to_string(file.size()));
    // EXPECT_TRUE keeps a mismatch from printing both 200000-byte bodies.
    EXPECT_TRUE(answer.body == file);
    EXPECT_EQ(answer.headers.count("transfer-encoding"), 0u);

    // %5F is decoded to '_' before the path is resolved.
    answer = HttpExchange(server.Port(), "GET", "/GameVersion/Game%5F1.0/empty.txt");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-length"], "0");

    // The encoded "%2E%2E" segments must be refused after decoding. Every 404 must still declare a
    // Content-Length equal to its body.
    for (const char* path : {"/GameVersion/Game_1.0/missing", "/.publisher-work/run-1/stage-1/secret",
                             "/GameVersion/%2E%2E/%2E%2E/outside.txt", "/escape"}) {
        answer = HttpExchange(server.Port(), "GET", path);
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_EQ(answer.headers["content-length"], std::to_string(answer.body.size())) << path;
    }

    // HEAD reports the length of "1.0\n", 4, and sends no body.
    answer = HttpExchange(server.Port(), "HEAD", "/GameVersion/version");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-length"], "4");
    EXPECT_TRUE(answer.body.empty());
    server.Stop();
}

TEST_F(UpdateServerTest, TelemetryIsAnsweredAndKeptOneLineEach) {
    UpdateServer server;
    std::string error;
    ASSERT_TRUE(server.Start(m_root, 0, m_dir / "telemetry.log", error)) << error;
    const std::string record1 =
        std::string("2024-10-15 04:14:16\x01") + "device\x01" + "LE_LauncherStart\x01" + "a&b=c";
    // The newline must be stored as a backslash and 'n' so that each record stays on one log line.
    const std::string record2 = "line\nbreak";
    for (const auto& record : {record1, record2}) {
        HttpAnswer answer = HttpExchange(server.Port(), "POST", kTelemetryPath,
                                         "appkey=4632815364412&type=adevent&log=" + record,
                                         "application/x-www-form-urlencoded");
        EXPECT_EQ(answer.status, 200);
        // The reply body must hold a '0', which the launcher reads as success.
        EXPECT_NE(answer.body.find('0'), std::string::npos) << answer.body;
        EXPECT_EQ(answer.headers["content-length"], std::to_string(answer.body.size()));
    }
    // A body without a log field gets 400, and its body must not contain a '0'.
    HttpAnswer bad =
        HttpExchange(server.Port(), "POST", kTelemetryPath, "appkey=1", "application/x-www-form-urlencoded");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body.find('0'), std::string::npos) << "the launcher must not take it for success";
    server.Stop();
    // Count and log are read after Stop. record1 is stored as sent, and record2 is stored escaped.
    EXPECT_EQ(server.TelemetryCount(), 2u);
    EXPECT_EQ(ReadFile(m_dir / "telemetry.log"), record1 + "\nline\\nbreak\n");
}

TEST_F(UpdateServerTest, RefusesWhatItCannotServe) {
    UpdateServer server;
    std::string error;
    // Start fails for a missing root, a telemetry log in a missing folder, and a port already held
    // by another server.
    EXPECT_FALSE(server.Start(m_dir / "nowhere", 0, "", error));
    EXPECT_NE(error.find("does not exist"), std::string::npos);
    EXPECT_FALSE(server.Start(m_root, 0, m_dir / "no/such/folder/telemetry.log", error));
    UpdateServer first;
    ASSERT_TRUE(first.Start(m_root, 0, "", error)) << error;
    UpdateServer second;
    EXPECT_FALSE(second.Start(m_root, first.Port(), "", error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos);
}

// Run once per stop signal.
class ServeCommandTest : public UpdateServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServeCommandTest, PrintsItsPortAndStopsCleanly) {
    const std::string portFile = m_dir / "port";
    const std::string out = m_dir / "serve.out";
    std::vector<std::string> argv = {
        PublisherExe(), "serve",           m_root,          "--port", "0", "--port-file",
        portFile,       "--telemetry-log", m_dir / "t.log", "--quiet"};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout (fd 1) is sent to serve.out, truncated first.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a usable path to the executable.
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    int port = 0;
    // Polls the port file up to 200 times at 50 ms, about 10 seconds; a read with no digits yet
    // gives 0 from atoi.
    for (int i = 0; i < 200 && port == 0; ++i) {
        port = std::atoi(ReadFile(portFile).c_str());
        if (port == 0)
            usleep(50 * 1000);
    }
    ASSERT_GT(port, 0);
    HttpAnswer answer = HttpExchange(port, "GET", "/GameVersion/version?rand=1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "1.0\n");
    answer = HttpExchange(port, "POST", kTelemetryPath, "appkey=1&type=adevent&log=rec",
                          "application/x-www-form-urlencoded");
    EXPECT_EQ(answer.status, 200);

    // The child must exit normally with status 0 rather than die of the signal.
    kill(pid, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string printed = ReadFile(out);
    // Even with --quiet, the output must show the URL with the real port and the record count.
    EXPECT_NE(printed.find("http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << printed;
    EXPECT_NE(printed.find("1 telemetry record received"), std::string::npos) << printed;
    EXPECT_EQ(ReadFile(m_dir / "t.log"), "rec\n");
    // After exit, connecting to the port must fail.
    EXPECT_FALSE(HttpExchange(port, "GET", "/GameVersion/version").ok) << "nothing listens any more";
}

// Names the instances after the signal, since test names allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Signals, ServeCommandTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "Sigint" : "Sigterm";
                         });

} // namespace
