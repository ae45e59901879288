// The runtime installer on Linux. The game's Visual C++ 2013 runtime means nothing here, so
// "installing" it only records what the real installer leaves behind: its uninstall entry in the
// machine hive, which the launcher's runtime check looks for. Running it once stops the
// launcher from asking.
#include <cstdio>

#include "platform/Registry.h"

int main() {
    const char* pszKey = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                         "{KtLauncher-VCRedist-2013-x64}";
    platform::RegValue name;
    name.type = platform::kRegSz;
    name.text = L"Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.40664";
    if (!platform::RegWriteValue(platform::RegHive::LocalMachine, pszKey, "DisplayName", name)) {
        std::fprintf(stderr, "vcredist.exe: cannot write the uninstall entry below %s\n",
                     platform::RegistryHiveRoot(platform::RegHive::LocalMachine).c_str());
        return 1;
    }
    std::printf("vcredist.exe: runtime entry recorded in %s\n",
                platform::RegistryHiveRoot(platform::RegHive::LocalMachine).c_str());
    return 0;
}
