#include "NginxServer.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Event.h"

namespace e2e_test {
namespace {

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        nPort = ntohs(addr.sin_port);
    close(fd);
    return nPort;
}

bool Accepts(int nPort) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    const bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return bOk;
}

} // namespace

bool NginxServer::Available() {
    return access(kProgram, X_OK) == 0;
}

bool NginxServer::Start(const std::string& strRoot, const std::string& strWorkDir, std::string& strError) {
    m_nPort = FreeLoopbackPort();
    if (m_nPort == 0) {
        strError = "no free loopback port";
        return false;
    }
    std::filesystem::create_directories(strWorkDir + "/temp");
    const std::string strConf = strWorkDir + "/nginx.conf";
    std::ofstream conf(strConf);
    // One process, in the foreground, so that the test owns it and no privileges are dropped.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << strWorkDir << "/nginx.pid;\n"
         << "error_log " << strWorkDir << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << strWorkDir << "/access.log;\n"
         << "  client_body_temp_path " << strWorkDir << "/temp/body;\n"
         << "  proxy_temp_path " << strWorkDir << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << strWorkDir << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << strWorkDir << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << strWorkDir << "/temp/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << m_nPort << ";\n"
         << "    root " << strRoot << ";\n"
         << "    location / { }\n"
         << "  }\n"
         << "}\n";
    conf.close();
    m_pid = platform::SpawnProcess(
        {kProgram, "-p", strWorkDir, "-c", strConf, "-e", strWorkDir + "/error.log"}, strWorkDir, &strError);
    if (m_pid == 0)
        return false;
    for (int i = 0; i < 200; ++i) {
        if (Accepts(m_nPort))
            return true;
        int nExit = 0;
        if (platform::WaitProcess(m_pid, 0, &nExit) == platform::WaitResult::Exited) {
            m_pid = 0;
            std::ifstream log(strWorkDir + "/error.log");
            strError = "nginx ended (" + std::to_string(nExit) + "): " +
                       std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
            return false;
        }
        platform::SleepMs(50);
    }
    strError = "nginx did not accept connections";
    Stop();
    return false;
}

void NginxServer::Stop() {
    if (m_pid == 0)
        return;
    platform::TerminateProcessById(m_pid);
    platform::WaitProcess(m_pid, 10000);
    m_pid = 0;
}

} // namespace e2e_test
