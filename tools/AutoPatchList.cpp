/*
 * Reads the patch-history profile into an AutoPatchList and appends steps to it. A missing file
 * gives an empty list and success, and a PatchNum above 100000 is an error. Each Patch_i section
 * becomes one step; a section lacking either version becomes an empty step, so indices still match
 * section numbers.
 */
#include "tools/AutoPatchList.h"

#include <filesystem>

#include "platform/Profile.h"

namespace {

constexpr int kMaxSections = 100000;

} // namespace

bool ReadAutoPatchList(const std::string& path, AutoPatchList& list, std::string& error) {
    // The list is cleared first, so a missing file or an error leaves it empty.
    list = AutoPatchList();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return true;
    // A zero or negative count reads no sections.
    int count = platform::GetProfileInt("PatchHistory", "PatchNum", 0, path);
    if (count > kMaxSections) {
        error = "the published " + path + " names " + std::to_string(count) + " patch sections";
        return false;
    }
    list.m_strVersionNow = platform::GetProfileString("PatchHistory", "VersionNow", "", path);
    for (int i = 0; i < count; ++i) {
        const std::string section = "Patch_" + std::to_string(i);
        AutoPatchStep step;
        step.m_strFrom = platform::GetProfileString(section, "VersionFrom", "", path);
        step.m_strTo = platform::GetProfileString(section, "VersionTo", "", path);
        if (step.m_strFrom.empty() || step.m_strTo.empty())
            step = AutoPatchStep();
        list.m_vecSteps.push_back(step);
    }
    return true;
}

void AddPatchStep(AutoPatchList& list, const std::string& from, const std::string& to) {
    list.m_strVersionNow = to;
    // The launcher lets the last section with a given VersionFrom win, so an identical step
    // only counts when no later step starts at the same version.
    for (size_t i = list.m_vecSteps.size(); i-- > 0;) {
        const AutoPatchStep& step = list.m_vecSteps[i];
        if (step.m_strFrom == from) {
            if (step.m_strTo == to)
                return;
            break;
        }
    }
    // Example: with steps A→B then A→C, adding A→B finds A→C last, so A→B is appended again and
    // wins.
    list.m_vecSteps.push_back({from, to});
}
