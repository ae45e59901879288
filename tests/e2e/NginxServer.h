#pragma once
// nginx on a loopback port, serving a folder the way a production update server would: started
// by the test from a config in the test's own folder (no root rights, no system paths).
#include <string>

#include "platform/Process.h"

namespace e2e_test {

class NginxServer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/nginx";

    ~NginxServer() { Stop(); }
    static bool Available();
    // Serves strRoot on 127.0.0.1 at a free port; strWorkDir holds the config, logs and temp paths.
    bool Start(const std::string& strRoot, const std::string& strWorkDir, std::string& strError);
    void Stop();
    int Port() const { return m_nPort; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }

  private:
    platform::ProcessId m_pid = 0;
    int m_nPort = 0;
};

} // namespace e2e_test
