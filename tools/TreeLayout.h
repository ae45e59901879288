#pragma once
// Names of the update server's tree, as the launcher builds them from a base URL.
#include <string>

namespace layout {

inline constexpr const char* kListName = "GameInfo.ini"; // a release's file list
inline constexpr const char* kVersionFile = "version";

inline constexpr const char* kGameDir = "GameVersion";
inline constexpr const char* kGamePrefix = "Game_";
inline constexpr const char* kLauncherDir = "LauncherVersion";
inline constexpr const char* kLauncherPrefix = "Launcher_";
inline constexpr const char* kInstallDir = "InstallVersion";
inline constexpr const char* kInstallPrefix = "InstallPage_";
inline constexpr const char* kPatchDir = "AutoPatch";
inline constexpr const char* kPatchList = "AutoPatch.ini";
inline constexpr const char* kPatchPrefix = "AutoPatch_";

inline std::string PatchStepDir(const std::string& from, const std::string& to) {
    return std::string(kPatchDir) + "/" + kPatchPrefix + from + "_" + to;
}
inline std::string PatchInfoName(const std::string& from, const std::string& to) {
    return "patchinfo_" + from + "_" + to + ".ini";
}
inline std::string InstallPageDir(const std::string& version) {
    return std::string(kInstallDir) + "/" + kInstallPrefix + version;
}
// The launcher's own spelling.
inline std::string InstallInfoName(const std::string& version) {
    return "intallinfo_" + version + ".ini";
}

} // namespace layout
