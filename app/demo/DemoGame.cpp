// A tiny stand-in for the game: prints how it was started and which version the game folder
// holds (the list "..\GameInfo.ini", read as the launcher reads it). With VORTANIS_DEMO_REPORT
// set it also writes the same text into that file, for scripts and tests.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "patch/KtVersionRepairInfo.h"

int main(int argc, char** argv) {
    KtVersionRepairInfo info;
    const std::string strVersion = InputVersionOnly(info, "..\\GameInfo.ini") ? info.m_strVersion : "";

    std::string strReport = "vortanis.exe demo game\n";
    strReport += "version: " + (strVersion.empty() ? std::string("unknown") : strVersion) + "\n";
    strReport += "argc: " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i)
        strReport += "argv[" + std::to_string(i) + "]: " + argv[i] + "\n";

    std::fputs(strReport.c_str(), stdout);
    if (const char* pszReport = std::getenv("VORTANIS_DEMO_REPORT"); pszReport && *pszReport) {
        std::FILE* pFile = std::fopen(pszReport, "wb");
        if (!pFile)
            return 1;
        std::fputs(strReport.c_str(), pFile);
        std::fclose(pFile);
    }
    return 0;
}
