// The misbehaving server itself, as later suites rely on it.
#include "TestDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

using kt_test::Behaviour;
using kt_test::TestHttpServer;

// Fixture that starts a fresh TestHttpServer before each test; each test then talks to it over
// loopback with its own httplib client.
class TestHttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_server.Start()); }
    httplib::Client Client() const { return httplib::Client("127.0.0.1", m_server.Port()); }

    TestHttpServer m_server;
};

TEST_F(TestHttpServerTest, ServesDirectoryAndMemoryAndRefusesEscapes) {
    TestDir dir;
    TestDir::Write(dir / "root/sub/a b.txt", "from disk");
    TestDir::Write(dir / "root/d.txt", "disk");
    TestDir::Write(dir / "outside.txt", "secret");
    m_server.ServeDirectory(dir / "root");
    // This in-memory file has the same path as a file on disk; the expected body below shows that
    // the memory copy takes precedence.
    m_server.AddFile("/sub/a b.txt", "from memory wins");
    m_server.AddFile("/m.txt", "memory");
    auto client = Client();

    auto memory = client.Get("/m.txt");
    ASSERT_TRUE(memory);
    EXPECT_EQ(200, memory->status);
    EXPECT_EQ("memory", memory->body);
    EXPECT_EQ("6", memory->get_header_value("Content-Length"));
    // The space travels percent-encoded as %20, so the server must decode the path before it can
    // match "/sub/a b.txt".
    EXPECT_EQ("from memory wins", client.Get("/sub/a%20b.txt")->body);
    EXPECT_EQ("disk", client.Get("/d.txt")->body);
    // The two ".." segments would climb from root to outside.txt; the 404 shows that paths leaving
    // the served directory are refused.
    EXPECT_EQ(404, client.Get("/sub/../../outside.txt")->status);
    EXPECT_EQ(404, client.Get("/nothing")->status);
    EXPECT_EQ(404, client.Get("/sub")->status); // a directory is not a file
}

TEST_F(TestHttpServerTest, BehaviourLimitedToSomeRequestsThenNormal) {
    m_server.AddFile("/x", "body");
    // NotFound applies to the first 2 requests only; after that, /x is served normally.
    m_server.SetBehaviour("/x", Behaviour::NotFound, {}, 2);
    auto client = Client();

    EXPECT_EQ(404, client.Get("/x?rand=1")->status);
    EXPECT_EQ(404, client.Get("/x?rand=2")->status);
    EXPECT_EQ(200, client.Get("/x?rand=3")->status);
    // The queries differ, but all three requests count toward "/x"; RequestTargets keeps each full
    // target, query included, in arrival order.
    EXPECT_EQ(3, m_server.CountRequests("/x"));
    EXPECT_EQ((std::vector<std::string>{"/x?rand=1", "/x?rand=2", "/x?rand=3"}), m_server.RequestTargets());
}

TEST_F(TestHttpServerTest, WrongBodyKeepsLengthOrUsesArgument) {
    m_server.AddFile("/w", std::string("\x01\x02", 2));
    m_server.AddFile("/v", "abc");
    m_server.SetBehaviour("/w", Behaviour::WrongBody);
    m_server.SetBehaviour("/v", Behaviour::WrongBody, "other");
    auto client = Client();

    // With no argument, WrongBody keeps the length: the bytes 0x01 0x02 come back as their bitwise
    // complements, 0xFE 0xFD.
    EXPECT_EQ(std::string("\xFE\xFD", 2), client.Get("/w")->body);
    EXPECT_EQ("other", client.Get("/v")->body);
}

TEST_F(TestHttpServerTest, DefaultBehaviourAppliesToPathsWithoutTheirOwn) {
    m_server.AddFile("/a", "a");
    m_server.AddFile("/b", "b");
    // The default reaches /a because /a has no behaviour of its own; the explicit Normal on /b
    // overrides it, so /b keeps Content-Length 1.
    m_server.SetDefaultBehaviour(Behaviour::NoContentLength);
    m_server.SetBehaviour("/b", Behaviour::Normal);
    auto client = Client();

    auto a = client.Get("/a");
    EXPECT_EQ("a", a->body);
    EXPECT_FALSE(a->has_header("Content-Length"));
    // With no length given, the body arrives chunked.
    EXPECT_EQ("chunked", a->get_header_value("Transfer-Encoding"));
    EXPECT_EQ("1", client.Get("/b")->get_header_value("Content-Length"));
}

TEST_F(TestHttpServerTest, RecordsTelemetryPostsAndAnswersTheConfiguredBody) {
    m_server.SetTelemetryReply("{\"code\":0}");
    auto client = Client();

    auto res = client.Post("/qx-bi-log-service/UploadHttpServlet?k=1", "event=LE_LauncherStart",
                           "application/x-www-form-urlencoded");

    ASSERT_TRUE(res);
    EXPECT_EQ("{\"code\":0}", res->body);
    const auto posts = m_server.TelemetryPosts();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("/qx-bi-log-service/UploadHttpServlet?k=1", posts[0].strTarget);
    EXPECT_EQ("application/x-www-form-urlencoded", posts[0].strContentType);
    EXPECT_EQ("event=LE_LauncherStart", posts[0].strBody);
    // The same POST also appears in the general request log, first in order.
    EXPECT_EQ("POST", m_server.Requests().at(0).strMethod);
}

TEST_F(TestHttpServerTest, StopReleasesAStalledResponse) {
    m_server.AddFile("/s", std::string(1000, 's'));
    m_server.SetBehaviour("/s", Behaviour::Stall, "10");
    std::thread reader([port = m_server.Port()] {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Get("/s");
        // No response is returned, because Stop closes the connection before a full answer is
        // sent.
        EXPECT_FALSE(res); // cut off at Stop
    });
    // The request is logged before its answer starts; wait for it without a time limit.
    while (m_server.CountRequests("/s") == 0) {
        // Yield until the server has logged the request, so that Stop lands during the stalled
        // answer rather than before the request arrives.
        std::this_thread::yield();
    }
    // Stop has to release the stalled answer; otherwise the join below would block.
    m_server.Stop();
    reader.join();
}
