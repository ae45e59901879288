#include "support/TestHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kt_test {

namespace {

constexpr const char* kContentType = "application/octet-stream";

// True when any '/'-separated component is exactly "..", or when a backslash appears anywhere:
// "/a..b/c" passes, while "/a/../c" and "/a\\b" are refused.
bool HasDotDot(const std::string& strPath) {
    std::stringstream parts(strPath);
    std::string strPart;
    while (std::getline(parts, strPart, '/')) {
        if (strPart == "..") {
            return true;
        }
    }
    return strPath.find('\\') != std::string::npos;
}

// Cuts the query off the raw target: "/a_b?x=1" gives "/a_b", and a target without '?' gives npos,
// so the whole string is kept.
std::string RawPath(const std::string& strTarget) {
    return strTarget.substr(0, strTarget.find('?'));
}

} // namespace

TestHttpServer::TestHttpServer() = default;

TestHttpServer::~TestHttpServer() {
    Stop();
}

bool TestHttpServer::Start() {
    // A second Start on a running server fails rather than replacing it.
    if (m_pServer) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        // Cleared so that after a Stop and a new Start, stalled responses block again instead of
        // returning at once.
        m_bStopping = false;
    }
    m_pServer = std::make_unique<httplib::Server>();
    // One request per connection, so Stop never waits on an idle keep-alive socket.
    m_pServer->set_keep_alive_max_count(1);
    // Returning Unhandled lets routing go on, so every request is logged, including ones no route
    // answers.
    m_pServer->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back({req.method, req.target, req.path});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The ".*" pattern sends every GET path to HandleGet.
    m_pServer->Get(".*",
                   [this](const httplib::Request& req, httplib::Response& res) { HandleGet(req, res); });
    m_pServer->Post(kTelemetryPath,
                    [this](const httplib::Request& req, httplib::Response& res) { HandlePost(req, res); });
    // A failed bind drops the server so that a later Start can try again.
    m_nPort = m_pServer->bind_to_any_port("127.0.0.1");
    if (m_nPort <= 0) {
        m_pServer.reset();
        m_nPort = 0;
        return false;
    }
    m_listenThread = std::thread([this] { m_pServer->listen_after_bind(); });
    // Stop before the loop runs would not reach it; wait until it does.
    while (!m_pServer->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TestHttpServer::Stop() {
    // A Stop after a Stop, or without a Start, returns here, which lets the destructor call it
    // unconditionally.
    if (!m_pServer) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        // Raised before stop(): a content provider blocked in WaitUntilStopping would otherwise
        // wait forever.
        m_bStopping = true;
    }
    m_stopCv.notify_all();
    m_pServer->stop();
    if (m_listenThread.joinable()) {
        m_listenThread.join();
    }
    // Resetting the pointer is what lets Start run again.
    m_pServer.reset();
}

std::string TestHttpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_nPort);
}

void TestHttpServer::AddFile(const std::string& strPath, std::string strContent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[strPath] = std::move(strContent);
}

void TestHttpServer::ServeDirectory(const std::string& strRoot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strRoot = strRoot;
}

void TestHttpServer::SetBehaviour(const std::string& strPath, Behaviour eBehaviour, const std::string& strArg,
                                  int nTimes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules[strPath] = Rule{eBehaviour, strArg, nTimes};
}

void TestHttpServer::SetDefaultBehaviour(Behaviour eBehaviour, const std::string& strArg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The default rule has an unlimited count, so it never runs out.
    m_defaultRule = Rule{eBehaviour, strArg, -1};
}

void TestHttpServer::ClearBehaviours() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
    // Rule{} is Normal with no argument.
    m_defaultRule = Rule{};
}

std::vector<RequestRecord> TestHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> TestHttpServer::RequestTargets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> targets;
    for (const auto& record : m_requests) {
        targets.push_back(record.strTarget);
    }
    return targets;
}

// Compares the decoded path, so "/a?x=1" and "/a?x=2" both count for "/a".
int TestHttpServer::CountRequests(const std::string& strPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int nCount = 0;
    for (const auto& record : m_requests) {
        nCount += record.strPath == strPath ? 1 : 0;
    }
    return nCount;
}

void TestHttpServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

void TestHttpServer::SetTelemetryReply(std::string strBody) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strTelemetryReply = std::move(strBody);
}

std::vector<PostRecord> TestHttpServer::TelemetryPosts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posts;
}

// Looks in the in-memory map first, then under the served root. Map entries skip the ".." check,
// and the directory path is plain concatenation: root "/srv" plus "/a.bin" gives "/srv/a.bin".
// Directories, missing files and failed reads all give false.
bool TestHttpServer::FindContent(const std::string& strPath, std::string& strContent) const {
    std::string strRoot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_files.find(strPath);
        if (it != m_files.end()) {
            strContent = it->second;
            return true;
        }
        // The root is copied under the lock so the file system work below runs without holding it.
        strRoot = m_strRoot;
    }
    if (strRoot.empty() || HasDotDot(strPath)) {
        return false;
    }
    const std::string strFile = strRoot + strPath;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(strFile, ec)) {
        return false;
    }
    std::ifstream file(strFile, std::ios::binary);
    std::ostringstream data;
    data << file.rdbuf();
    if (!file) {
        return false;
    }
    strContent = data.str();
    return true;
}

// A path without a rule gets the default rule, and a rule whose count reached 0 gets Normal. A
// positive count is decremented before the rule is returned. With nTimes 2, requests one and two
// misbehave and request three is served normally, even if a default rule is set, because the spent
// rule still shadows it.
TestHttpServer::Rule TestHttpServer::TakeRule(const std::string& strPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_rules.find(strPath);
    if (it == m_rules.end()) {
        return m_defaultRule;
    }
    if (it->second.nTimes == 0) {
        return Rule{};
    }
    if (it->second.nTimes > 0) {
        --it->second.nTimes;
    }
    return it->second;
}

void TestHttpServer::HandleGet(const httplib::Request& req, httplib::Response& res) {
    // Taken on every GET, so a counted rule is used up even when the path has no content.
    const Rule rule = TakeRule(req.path);
    std::string strContent;
    const bool bFound = FindContent(req.path, strContent);

    switch (rule.eBehaviour) {
    case Behaviour::NotFound:
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    case Behaviour::Redirect:
        res.set_redirect(
            !rule.strArg.empty() && rule.strArg[0] == '/' ? BaseUrl() + rule.strArg : rule.strArg, 302);
        return;
    case Behaviour::UnderscoreOnlyEncoded:
        // req.target is the raw target, so a request asking for "%5F" holds no literal '_' and
        // falls through, while req.path is already decoded.
        if (RawPath(req.target).find('_') != std::string::npos) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        break;
    default:
        break;
    }
    // With an argument, WrongBody answers even for paths that have no content.
    if (rule.eBehaviour == Behaviour::WrongBody && !rule.strArg.empty()) {
        res.set_content(rule.strArg, kContentType);
        return;
    }
    if (!bFound) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    switch (rule.eBehaviour) {
    case Behaviour::NoContentLength:
        // No length is given, so the body goes out chunked. The first call writes the whole
        // content and ends the stream; empty content ends it at once.
        res.set_chunked_content_provider(kContentType, [strContent](size_t nOffset, httplib::DataSink& sink) {
            if (nOffset < strContent.size()) {
                sink.write(strContent.data(), strContent.size());
            }
            sink.done();
            return true;
        });
        return;
    case Behaviour::Stall: {
        // Sends half by default; a numeric argument is clamped to the content size.
        size_t nSent = strContent.size() / 2;
        if (!rule.strArg.empty()) {
            nSent = std::min<size_t>(std::stoul(rule.strArg), strContent.size());
        }
        ServeStall(res, std::move(strContent), nSent);
        return;
    }
    case Behaviour::ShortBody:
        ServeShort(res, std::move(strContent));
        return;
    case Behaviour::WrongBody:
        for (char& c : strContent) {
            // Inverts every byte, so the length stays the same while no byte matches.
            c = static_cast<char>(~c);
        }
        break;
    default:
        break;
    }
    res.set_content(strContent, kContentType);
}

// Declares the full length, writes bytes up to nSent, then blocks until Stop and returns false so
// the connection is dropped. With 10 bytes and nSent 5, the call at offset 0 writes 5 bytes and
// the call at offset 5 waits.
void TestHttpServer::ServeStall(httplib::Response& res, std::string strContent, size_t nSent) {
    const size_t nLength = strContent.size();
    res.set_content_provider(
        nLength, kContentType,
        [this, strContent = std::move(strContent), nSent](size_t nOffset, size_t, httplib::DataSink& sink) {
            if (nOffset < nSent) {
                return sink.write(strContent.data() + nOffset, nSent - nOffset);
            }
            WaitUntilStopping();
            return false;
        });
}

// Like ServeStall but without waiting: the connection closes right after half the declared length.
void TestHttpServer::ServeShort(httplib::Response& res, std::string strContent) {
    const size_t nLength = strContent.size();
    const size_t nSent = nLength / 2;
    // Returning false from the provider makes the server drop the connection mid-body.
    res.set_content_provider(
        nLength, kContentType,
        [strContent = std::move(strContent), nSent](size_t nOffset, size_t, httplib::DataSink& sink) {
            if (nOffset < nSent) {
                return sink.write(strContent.data() + nOffset, nSent - nOffset);
            }
            return false;
        });
}

void TestHttpServer::WaitUntilStopping() {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    m_stopCv.wait(lock, [this] { return m_bStopping; });
}

void TestHttpServer::HandlePost(const httplib::Request& req, httplib::Response& res) {
    std::string strReply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posts.push_back({req.target, req.get_header_value("Content-Type"), req.body});
        strReply = m_strTelemetryReply;
    }
    res.set_content(strReply, "text/plain");
}

} // namespace kt_test
