#pragma once
// nginx on a loopback port with the repository's configuration (deploy/nginx), serving a folder
// the way a production update server would; started by the test with its prefix, logs and
// temporary files in the test's own folder.
#include <string>

#include "platform/Process.h"

namespace e2e_test {

class NginxServer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/nginx";

    ~NginxServer() { Stop(); }
    static bool Available();
    // Serves strRoot on 127.0.0.1 at a free port; strWorkDir is nginx's prefix (config, logs, temp).
    // When the test runs as root, nginx's workers run as another user: the tree must be readable.
    bool Start(const std::string& strRoot, const std::string& strWorkDir, std::string& strError);
    void Stop();
    int Port() const { return m_nPort; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }

  private:
    platform::ProcessId m_pid = 0;
    int m_nPort = 0;
};

} // namespace e2e_test
