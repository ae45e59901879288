#pragma once
// The "GameVersion" and "LauncherVersion" trees: a "version" file naming the current version
// and, per version, a folder with the file list "GameInfo.ini" and every listed file.
#include <string>
#include <vector>

#include "tools/ReleaseScanner.h"

class PublishReport;

struct VersionTreeRequest {
    std::string m_strReleaseDir; // the release folder (the game root, or the launcher folder)
    std::string m_strVersion;
    std::string m_strOutRoot; // the server tree's root (what a base URL points at)
    bool m_bScramble = false; // write GameInfo.ini in the scrambled form
};

// GameVersion/Game_<v>/{GameInfo.ini, files...}, then GameVersion/version.
bool PublishGameTree(const VersionTreeRequest& request, PublishReport& report);
// LauncherVersion/Launcher_<v>/{GameInfo.ini, files...}, then LauncherVersion/version. The
// launcher's run-time files (its running copy, logs, work folders) are left out.
bool PublishLauncherTree(const VersionTreeRequest& request, PublishReport& report);

// The top-level names a game release never publishes from its folder.
ReleaseScanOptions GameReleaseScanOptions();
// The same for a launcher folder, which may be a copy of a working installation.
ReleaseScanOptions LauncherReleaseScanOptions();

// The bytes of a release's list file, plain or scrambled. False (reason in the report) when
// it cannot be made.
bool MakeReleaseListData(const std::string& version, const std::vector<ReleaseFile>& files, bool scramble,
                         std::string& data, PublishReport& report);
