#pragma once
// The texts of the server's descriptor files, exactly in the forms the launcher reads:
// version file lists ("GameInfo.ini"), patch and install information files, the patch list.
#include <string>
#include <vector>

#include "patch/KtPatchInfo.h"
#include "tools/ReleaseScanner.h"

// The flag written for every list entry: non-zero, so a restricted repair checks it too.
constexpr int kListEntryFlag = 1;

// [Version] Version, [FileList] FileCount and File0..: "path,MD5,CRC,size,flag", in the
// order of files (the caller sorts them).
std::string MakeVersionListText(const std::string& version, const std::vector<ReleaseFile>& files);

// [PatchVersion], [Packages] with "name,file count,size,MD5" lines and, when withFiles, one
// section "Package<i>" per package with "path,type,0,md5Check[,srcMd5]" lines.
std::string MakePatchInfoText(const KtPatchInfo& info, bool withFiles);

// One patch step of the patch list.
struct AutoPatchStep {
    std::string m_strFrom;
    std::string m_strTo;
};
// [PatchHistory] PatchNum, VersionNow and one "Patch_<i>" section per step (an empty step
// leaves its section out, as a hand-edited list might).
std::string MakeAutoPatchText(const std::vector<AutoPatchStep>& steps, const std::string& versionNow);

// The descriptor in the form asked for: the plain text, or its scrambled container made
// with the launcher's own writer. False when the text is too large to scramble.
bool MakeDescriptorData(const std::string& plainText, bool scramble, std::string& data);
