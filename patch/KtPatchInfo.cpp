#include "patch/KtPatchInfo.h"

#include "common/StringUtil.h"
#include "patch/KtDescriptorText.h"
#include "patch/KtScrambledFile.h"
#include "platform/Profile.h"

#include <algorithm>
#include <list>

namespace {

constexpr uint32_t kValueBufferSize = 520;
// No file that fits a reader (under 30 MiB, a record line at least a few dozen bytes) describes
// this many records: a larger count is malformed, not a reason to build records for ever.
constexpr int64_t kMaxRecords = int64_t{1} << 20;

std::string ReadValue(const platform::ProfileSnapshot& profile, const std::string& section,
                      const std::string& key) {
    return profile.GetString(section, key, "", kValueBufferSize);
}

// Tokens as strtok(value, ",") gives them: runs of commas are one separator, so an empty field
// shifts the later ones left. A missing token reads as "".
std::vector<std::string> Tokens(const std::string& value) {
    std::list<std::string> items;
    SplitCommaList(items, value);
    return std::vector<std::string>(items.begin(), items.end());
}

const std::string& TokenAt(const std::vector<std::string>& tokens, size_t index) {
    static const std::string s_empty;
    return index < tokens.size() ? tokens[index] : s_empty;
}

enum class ReadResult { Loaded, NotReadable, Refused };

// Steps 2 to 4 (and 5 when withFiles): fills record from the file.
ReadResult ReadPatchInfo(KtPatchInfo& record, const std::string& path, bool withFiles) {
    unsigned char key[SPECIAL_FILE_KEY_SIZE];
    BuildSpecialFileKey(key);
    if (!DoUnCypt(key, path))
        return ReadResult::NotReadable;

    // Read once after unscrambling; every key below is looked up in memory.
    const platform::ProfileSnapshot profile(path);
    record.VersionOld = ReadValue(profile, "PatchVersion", "VersionOld");
    record.VersionNew = ReadValue(profile, "PatchVersion", "VersionNew");

    const int packageCount = profile.GetInt("Packages", "PackageNum", 0);
    if (packageCount > kMaxRecords)
        return ReadResult::Refused;
    for (int i = 0; i < packageCount; ++i) {
        const std::vector<std::string> tokens =
            Tokens(ReadValue(profile, "Packages", "Package" + std::to_string(i)));
        PatchPackageInfo package;
        package.m_strName = TokenAt(tokens, 0);
        package.m_nFileCount = TextToInt(TokenAt(tokens, 1));
        package.m_nSize = TextToInt64(TokenAt(tokens, 2));
        package.m_strMd5 = TokenAt(tokens, 3);
        // An empty name (missing key) is carried as described; any other name stays below
        // the patch directory.
        if (!IsAcceptableRecordPath(package.m_strName, true))
            return ReadResult::Refused;
        record.m_vecPackages.push_back(std::move(package));
    }
    if (!withFiles)
        return ReadResult::Loaded;

    int64_t recordCount = packageCount;
    for (const PatchPackageInfo& package : record.m_vecPackages)
        recordCount += std::max(package.m_nFileCount, 0);
    if (recordCount > kMaxRecords)
        return ReadResult::Refused;

    for (size_t i = 0; i < record.m_vecPackages.size(); ++i) {
        PatchPackageInfo& package = record.m_vecPackages[i];
        // File lines stand in the section of the package's list position, whatever its name.
        const std::string section = "Package" + std::to_string(i);
        for (int j = 0; j < package.m_nFileCount; ++j) {
            const std::vector<std::string> tokens =
                Tokens(ReadValue(profile, section, "File" + std::to_string(j)));
            PatchFileInfo file;
            file.m_strPath = TokenAt(tokens, 0);
            file.m_nType = TextToInt(TokenAt(tokens, 1));
            file.m_nReserved = TextToInt(TokenAt(tokens, 2));
            file.m_md5Check = TokenAt(tokens, 3);
            file.m_strSrcMd5 = TokenAt(tokens, 4);
            // Paths stay below the game directory. An empty path only comes from an empty line,
            // whose type is then 0 and never acted on.
            if (!IsAcceptableRecordPath(file.m_strPath, true))
                return ReadResult::Refused;
            package.m_vecFiles.push_back(std::move(file));
        }
    }
    return ReadResult::Loaded;
}

int LoadPatchInfo(KtPatchInfo& info, const std::string& path, bool withFiles) {
    if (path.empty())
        return -1;
    // Loaded aside and appended only when the whole file is acceptable, so a refused file
    // leaves the caller's record as it was.
    KtPatchInfo loaded;
    switch (ReadPatchInfo(loaded, path, withFiles)) {
    case ReadResult::NotReadable:
        return 0; // the record stays as it was; users detect it by its versions
    case ReadResult::Refused:
        return -1;
    case ReadResult::Loaded:
        break;
    }
    info.VersionOld = std::move(loaded.VersionOld);
    info.VersionNew = std::move(loaded.VersionNew);
    for (PatchPackageInfo& package : loaded.m_vecPackages)
        info.m_vecPackages.push_back(std::move(package));
    return 0;
}

} // namespace

int InputPatchInfoFile(KtPatchInfo& info, const std::string& path) {
    return LoadPatchInfo(info, path, true);
}

int InputPatchPackageList(KtPatchInfo& info, const std::string& path) {
    return LoadPatchInfo(info, path, false);
}
