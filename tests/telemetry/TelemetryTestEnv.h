#pragma once
// A fresh working directory and registry store per test, and a loopback collector that stands
// in for the analytics service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace telemetry_test {

inline std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Each test runs in its own temporary folder: Launch.log and "qxbiID" are looked up in the
// working directory, and the registry store lives below KT_REGISTRY_ROOT.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kt-telemetry-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
        setenv("KT_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
        setenv("KT_TEMP_DIR", (m_dir / "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
        // A proxy from the environment must not stand between us and the loopback collector.
        setenv("no_proxy", "127.0.0.1", 1);
        setenv("NO_PROXY", "127.0.0.1", 1);
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(m_oldCwd, ec);
        std::filesystem::remove_all(m_dir, ec);
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_oldCwd;
};

struct CollectedRequest {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
};

// Records every POST and answers it with a configurable status and body. Answers can be held
// back until Release(), to keep an upload in flight.
class Collector {
  public:
    Collector() {
        m_server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_requests.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return !m_bHold; });
            res.status = m_nStatus;
            res.set_content(m_strAnswer, "text/plain");
        });
        m_nPort = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~Collector() {
        Release();
        // stop() only takes effect once the accept loop runs.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_server.stop();
        m_thread.join();
    }

    int Port() const { return m_nPort; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }

    void SetAnswer(int status, const std::string& body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nStatus = status;
        m_strAnswer = body;
    }

    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHold = true;
    }

    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHold = false;
        m_cv.notify_all();
    }

    bool IsReleased() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_bHold;
    }

    // Waits (with a generous guard against a hang) until n requests have arrived.
    bool WaitForRequests(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_requests.size() >= n; });
    }

    std::vector<CollectedRequest> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_nPort = -1;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<CollectedRequest> m_requests;
    int m_nStatus = 200;
    std::string m_strAnswer = "{code:0}";
    bool m_bHold = false;
};

// Splits at every U+0001 (one byte in UTF-8), keeping empty fields.
inline std::vector<std::string> SplitRecord(const std::string& record) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t pos = record.find('\x01', start);
        fields.push_back(record.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            return fields;
        start = pos + 1;
    }
}

} // namespace telemetry_test
