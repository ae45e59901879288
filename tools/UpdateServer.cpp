/*
 * Serves a published tree over loopback HTTP with httplib and accepts telemetry uploads. Start
 * checks its arguments and registers two handlers. The GET handler maps each path through
 * ResolveServedPath and streams the file in chunks. The POST handler pulls the record out with
 * ExtractTelemetryRecord and appends it through AppendTelemetry. Start then binds, runs the listen
 * loop on m_thread and waits for it to start. Handlers may run on several threads, so the log file
 * is guarded by m_mutexLog and the count is atomic; Stop ends the loop, joins the thread and drops
 * the server.
 */
#include "tools/UpdateServer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <sstream>
#include <sys/socket.h>
#include <system_error>

#include "tools/TreeStaging.h"

namespace fs = std::filesystem;

namespace {

// At most 64 KiB is read per content-provider call.
constexpr size_t kChunk = 1 << 16;

// One line per record: a record is free text, so line breaks inside it are escaped.
std::string OneLine(const std::string& record) {
    std::string out;
    out.reserve(record.size());
    for (char c : record) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

} // namespace

bool ResolveServedPath(const std::string& root, const std::string& urlPath, std::string& fsPath) {
    if (urlPath.empty() || urlPath.front() != '/')
        return false;
    std::string relative;
    size_t pos = 1;
    bool first = true;
    // Splits on '/' and skips empty and "." parts, so "/Game//./x" becomes Game/x; the <= lets the
    // part after the last '/' be read.
    while (pos <= urlPath.size()) {
        size_t next = urlPath.find('/', pos);
        if (next == std::string::npos)
            next = urlPath.size();
        std::string part = urlPath.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || part.find('\\') != std::string::npos || part.find('\0') != std::string::npos)
            return false;
        // Only the first kept part is compared, so "/./.publisher-work/x" is refused as well,
        // while a deeper folder of that name is not.
        if (first && part == TreeStaging::WorkDirName())
            return false;
        first = false;
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    if (relative.empty())
        return false;
    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    if (ec)
        return false;
    // canonical follows links and fails for a missing file, which yields false.
    fs::path target = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(target, ec))
        return false;
    // A link inside the tree must not lead out of it.
    auto rel = target.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
        return false;
    fsPath = target.string();
    return true;
}

bool ExtractTelemetryRecord(const std::string& body, std::string& record) {
    size_t pos = 0;
    while (pos <= body.size()) {
        // A field counts only when "log=" begins it, at the start or after '&', so
        // "appkey=k&log=a&b=c" yields "a&b=c" and "catalog=x" yields nothing.
        if (body.compare(pos, 4, "log=") == 0) {
            record = body.substr(pos + 4);
            return true;
        }
        size_t amp = body.find('&', pos);
        if (amp == std::string::npos)
            return false;
        pos = amp + 1;
    }
    return false;
}

// Both special members are defined here, where httplib::Server is a complete type, as the
// unique_ptr member needs.
UpdateServer::UpdateServer() = default;

UpdateServer::~UpdateServer() {
    Stop();
}

bool UpdateServer::AppendTelemetry(const std::string& record) {
    // Counted before the log check, so records are counted even when none are kept.
    ++m_nTelemetry;
    if (m_strTelemetryLog.empty())
        return true;
    std::lock_guard<std::mutex> lock(m_mutexLog);
    // Opened per record in append mode under the lock, so lines from concurrent uploads do not
    // interleave.
    std::ofstream out(m_strTelemetryLog, std::ios::binary | std::ios::app);
    out << OneLine(record) << '\n';
    out.flush();
    return static_cast<bool>(out);
}

bool UpdateServer::Start(const std::string& root, int port, const std::string& telemetryLog,
                         std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        error = "the tree " + root + " does not exist or is not a folder";
        return false;
    }
    if (port < 0 || port > 65535) {
        error = "the port must lie between 0 and 65535";
        return false;
    }
    if (!telemetryLog.empty()) {
        // The probe creates the log early, so an unwritable path fails Start instead of each later
        // upload.
        std::ofstream probe(telemetryLog, std::ios::binary | std::ios::app);
        if (!probe) {
            error = "cannot write the telemetry log " + telemetryLog;
            return false;
        }
    }
    m_strRoot = root;
    m_strTelemetryLog = telemetryLog;
    m_pServer = std::make_unique<httplib::Server>();
    httplib::Server& server = *m_pServer;

    // The pattern matches every path; whatever ResolveServedPath refuses gets the same 404 as a
    // missing file.
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::string path;
        if (!ResolveServedPath(m_strRoot, req.path, path)) {
            res.status = 404;
            res.set_content("Not Found\n", "text/plain");
            return;
        }
        std::error_code sizeError;
        const size_t size = static_cast<size_t>(fs::file_size(path, sizeError));
        // A shared_ptr that the provider captures, so the stream outlives this handler while the
        // body is sent.
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        if (sizeError || !*file) {
            res.status = 404;
            res.set_content("Not Found\n", "text/plain");
            return;
        }
        res.status = 200;
        if (size == 0) {
            // No provider for an empty body: the library would then leave out Content-Length.
            res.set_content("", 0, "application/octet-stream");
            return;
        }
        res.set_content_provider(size, "application/octet-stream",
                                 [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::vector<char> buffer(std::min(length, kChunk));
                                     // Clears the eof or fail flags a previous read may have left,
                                     // so the seek takes effect.
                                     file->clear();
                                     file->seekg(static_cast<std::streamoff>(offset));
                                     file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                     std::streamsize got = file->gcount();
                                     if (got <= 0)
                                         return false;
                                     return sink.write(buffer.data(), static_cast<size_t>(got));
                                 });
    });

    server.Post(kTelemetryPath, [this](const httplib::Request& req, httplib::Response& res) {
        std::string record;
        if (!ExtractTelemetryRecord(req.body, record)) {
            res.status = 400;
            res.set_content("missing log field\n", "text/plain");
            return;
        }
        if (!AppendTelemetry(record)) {
            res.status = 500;
            res.set_content("cannot keep the record\n", "text/plain");
            return;
        }
        res.set_content("{\"code\":0}", "application/json");
    });

    if (m_fnLogger) {
        // Installed only when a logger was set before Start.
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            std::ostringstream line;
            line << req.method << " " << req.path << " " << res.status;
            auto length = res.get_header_value("Content-Length");
            if (!length.empty())
                line << " " << length;
            m_fnLogger(line.str());
        });
    }

    // SO_REUSEADDR only: the library's default (SO_REUSEPORT) would let a second server share
    // a port that is already in use instead of failing.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (port == 0) {
        // bind_to_any_port returns the chosen port, or a value below 1 on failure.
        m_nPort = server.bind_to_any_port("127.0.0.1");
        if (m_nPort <= 0) {
            error = "cannot listen on 127.0.0.1";
            m_pServer.reset();
            return false;
        }
    } else if (server.bind_to_port("127.0.0.1", port)) {
        m_nPort = port;
    } else {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)";
        m_pServer.reset();
        return false;
    }
    // server lives in m_pServer, which Stop resets only after this thread has been joined.
    m_thread = std::thread([&server] { server.listen_after_bind(); });
    // Stop before the loop runs would be lost: wait until it does.
    for (int i = 0; i < 5000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void UpdateServer::Stop() {
    // Does nothing when never started: there is no server and no joinable thread.
    if (m_pServer)
        m_pServer->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_pServer.reset();
}
