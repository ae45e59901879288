/*
 * Runs nginx as a child process for end-to-end tests. Start picks a free loopback port, fills the
 * two placeholders of the repository's update-server configuration with that port and the served
 * folder, writes the result into the work directory and spawns nginx with that directory as its
 * prefix. It then polls until the port accepts a TCP connection, or returns the error log if nginx
 * exits first. Stop ends the process; m_pid of 0 marks that no server is running, so Stop does
 * nothing then, and the destructor may call it again after an explicit Stop.
 */
#include "NginxServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Event.h"

namespace e2e_test {
namespace {

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back before the
// socket is closed; any failure returns 0, which Start treats as no port.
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

// The next search starts after the inserted text, so a replacement that itself contains strFrom is
// not replaced again; "@ROOT@" in "a@ROOT@b" with "/srv" gives "a/srvb".
std::string ReplaceAll(std::string strText, const std::string& strFrom, const std::string& strTo) {
    for (size_t nPos = strText.find(strFrom); nPos != std::string::npos;
         nPos = strText.find(strFrom, nPos + strTo.size()))
        strText.replace(nPos, strFrom.size(), strTo);
    return strText;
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
    // The repository's configuration, as a deployment installs it.
    std::ifstream in(std::string(KT_SOURCE_DIR) + "/deploy/nginx/update-server.conf");
    std::string strConf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without both markers the substitutions below would silently leave the wrong address or root,
    // so this is reported instead.
    if (strConf.find("@LISTEN@") == std::string::npos || strConf.find("@ROOT@") == std::string::npos) {
        strError = "deploy/nginx/update-server.conf lacks its placeholders";
        return false;
    }
    strConf = ReplaceAll(strConf, "@LISTEN@", "127.0.0.1:" + std::to_string(m_nPort));
    strConf = ReplaceAll(strConf, "@ROOT@", strRoot);
    std::filesystem::create_directories(strWorkDir + "/logs");
    std::filesystem::create_directories(strWorkDir + "/tmp");
    const std::string strConfPath = strWorkDir + "/nginx.conf";
    std::ofstream(strConfPath) << strConf;
    // -p sets nginx's prefix, -c the generated configuration and -e the error log under logs/,
    // which was created just above; a returned id of 0 means the spawn failed.
    m_pid = platform::SpawnProcess(
        {kProgram, "-p", strWorkDir, "-c", strConfPath, "-e", strWorkDir + "/logs/error.log"}, strWorkDir,
        &strError);
    if (m_pid == 0)
        return false;
    // 200 tries 50 ms apart allow about ten seconds for nginx to start listening.
    for (int i = 0; i < 200; ++i) {
        if (Accepts(m_nPort))
            return true;
        int nExit = 0;
        // A zero wait only checks whether nginx has already ended, for example on a configuration
        // error; clearing m_pid keeps Stop from signalling an id that is no longer ours.
        if (platform::WaitProcess(m_pid, 0, &nExit) == platform::WaitResult::Exited) {
            m_pid = 0;
            std::ifstream log(strWorkDir + "/logs/error.log");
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
    // SIGTERM: the master stops its workers before it ends (SIGKILL would leave them behind).
    kill(static_cast<pid_t>(m_pid), SIGTERM);
    // SIGTERM gets 20 s; only if the process is still there is it terminated by force, with 10 s
    // more to end.
    if (platform::WaitProcess(m_pid, 20000) != platform::WaitResult::Exited) {
        platform::TerminateProcessById(m_pid);
        platform::WaitProcess(m_pid, 10000);
    }
    m_pid = 0;
}

} // namespace e2e_test
