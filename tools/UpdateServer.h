#pragma once
// A loopback HTTP/1.1 server for a published tree, for demos and tests: static files with
// Content-Length (percent-decoded paths, queries such as "?rand=" ignored), and the telemetry
// upload, each record appended as one line to a log file. Production serves the same tree
// from nginx or a CDN.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// The path the launcher posts its analytics records to.
inline constexpr const char* kTelemetryPath = "/qx-bi-log-service/UploadHttpServlet";

class UpdateServer {
  public:
    using RequestLogger = std::function<void(const std::string& line)>;

    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Serves root on 127.0.0.1:port (0 picks a free port) on a thread of its own.
    // telemetryLog may be empty: records are then answered but not kept.
    bool Start(const std::string& root, int port, const std::string& telemetryLog, std::string& error);
    // The port it listens on, once started.
    int Port() const { return m_nPort; }
    // Stops listening and waits for the server thread.
    void Stop();
    // One line per request ("GET /path 200 1234"), when set before Start.
    void SetRequestLogger(RequestLogger logger) { m_fnLogger = std::move(logger); }
    size_t TelemetryCount() const { return m_nTelemetry.load(); }

  private:
    bool AppendTelemetry(const std::string& record);

    std::unique_ptr<httplib::Server> m_pServer;
    std::thread m_thread;
    std::string m_strRoot;
    std::string m_strTelemetryLog;
    std::mutex m_mutexLog;
    std::atomic<size_t> m_nTelemetry{0};
    RequestLogger m_fnLogger;
    int m_nPort = 0;
};

// Maps a decoded URL path to a regular file below root. False when the path would leave the
// root, names the publisher's work folder, or is not a regular file.
bool ResolveServedPath(const std::string& root, const std::string& urlPath, std::string& fsPath);

// The record of an upload body "appkey=...&type=...&log=RECORD": everything after the first
// "log=" field, unchanged (records hold '&' and '=' of their own). False without one.
bool ExtractTelemetryRecord(const std::string& body, std::string& record);
