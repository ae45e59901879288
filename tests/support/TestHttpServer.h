#pragma once
// A loopback HTTP server for tests that can misbehave on request.
//
//   kt_test::TestHttpServer server;
//   server.AddFile("/files/a.bin", "payload");           // in memory, or ServeDirectory(dir)
//   server.SetBehaviour("/files/a.bin", kt_test::Behaviour::NoContentLength);
//   ASSERT_TRUE(server.Start());                          // 127.0.0.1, random port
//   std::string url = server.BaseUrl() + "/files/a.bin";  // "http://127.0.0.1:PORT/files/a.bin"
//
// Paths are matched in their decoded form without the query ("/a%20b.txt?x=1" is "/a b.txt");
// the raw request target is kept in the request log. A behaviour is set for one path or, with
// SetDefaultBehaviour, for every path that has none; `times` limits how many requests misbehave
// before the path is served normally (-1: always), which lets a test fail the first attempts.
// Every GET may be answered from the in-memory map first, then from the served directory
// (".." components are refused). POSTs to the telemetry path are recorded and answered with
// the configured body. Stop (or the destructor) releases stalled connections and joins threads.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace kt_test {

enum class Behaviour {
    Normal,                // 200 with Content-Length
    NoContentLength,       // 200, chunked, no Content-Length
    NotFound,              // 404
    Redirect,              // 302 to the argument (a path on this server or a full URL)
    Stall,                 // headers with the full Content-Length, the first half of the body, then
                           // nothing until Stop (the argument, if a number, is the count of bytes sent)
    ShortBody,             // Content-Length of the whole content, half of it sent, connection closed
    WrongBody,             // 200 with the argument as body, or the content with every byte inverted
                           // (same length) when the argument is empty
    UnderscoreOnlyEncoded, // 404 when the raw path holds a literal '_'; served when asked as %5F
};

struct RequestRecord {
    std::string strMethod; // "GET", "POST", ...
    std::string strTarget; // the raw request target: path as requested, with query
    std::string strPath;   // decoded path without query
};

struct PostRecord {
    std::string strTarget;
    std::string strContentType;
    std::string strBody;
};

class TestHttpServer {
  public:
    static constexpr const char* kTelemetryPath = "/qx-bi-log-service/UploadHttpServlet";

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Binds 127.0.0.1 on a free port and serves on a thread of its own. False when binding failed.
    bool Start();
    void Stop();
    int Port() const { return m_nPort; }
    // "http://127.0.0.1:PORT", no trailing slash.
    std::string BaseUrl() const;

    // Content. Paths begin with '/'.
    void AddFile(const std::string& strPath, std::string strContent);
    void ServeDirectory(const std::string& strRoot);

    // Misbehaviour per path (decoded, without query) or for all paths without their own.
    void SetBehaviour(const std::string& strPath, Behaviour eBehaviour, const std::string& strArg = {},
                      int nTimes = -1);
    void SetDefaultBehaviour(Behaviour eBehaviour, const std::string& strArg = {});
    void ClearBehaviours();

    // Request log, in arrival order.
    std::vector<RequestRecord> Requests() const;
    std::vector<std::string> RequestTargets() const; // raw targets only
    // Requests whose decoded path (without query) equals strPath.
    int CountRequests(const std::string& strPath) const;
    void ClearRequests();

    // Telemetry POST recorder.
    void SetTelemetryReply(std::string strBody);
    std::vector<PostRecord> TelemetryPosts() const;

  private:
    struct Rule {
        Behaviour eBehaviour = Behaviour::Normal;
        std::string strArg;
        int nTimes = -1;
    };

    void HandleGet(const httplib::Request& req, httplib::Response& res);
    void HandlePost(const httplib::Request& req, httplib::Response& res);
    bool FindContent(const std::string& strPath, std::string& strContent) const;
    Rule TakeRule(const std::string& strPath);
    void ServeStall(httplib::Response& res, std::string strContent, size_t nSent);
    void ServeShort(httplib::Response& res, std::string strContent);
    // Blocks a stalled response until Stop.
    void WaitUntilStopping();

    std::unique_ptr<httplib::Server> m_pServer;
    std::thread m_listenThread;
    int m_nPort = 0;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::string m_strRoot;
    std::map<std::string, Rule> m_rules;
    Rule m_defaultRule;
    std::vector<RequestRecord> m_requests;
    std::vector<PostRecord> m_posts;
    std::string m_strTelemetryReply = "OK";

    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_bStopping = false;
};

} // namespace kt_test
