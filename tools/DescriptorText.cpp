/*
 * Builds the descriptor texts as INI-style sections of "key=value" lines, writing each value
 * exactly as given. The same helper is used for the version list, the patch and install
 * information, and the patch list. MakeDescriptorData then either passes a finished text through
 * unchanged or hands it to MakeSpecialFileData to scramble.
 */
#include "tools/DescriptorText.h"

#include "patch/KtScrambledFile.h"

namespace {

void AddLine(std::string& text, const std::string& key, const std::string& value) {
    text += key;
    text += '=';
    text += value;
    text += '\n';
}

} // namespace

std::string MakeVersionListText(const std::string& version, const std::vector<ReleaseFile>& files) {
    std::string text = "[Version]\n";
    AddLine(text, "Version", version);
    text += "[FileList]\n";
    // FileCount equals the number of entries, and the keys count from File0. Two files give
    // FileCount=2, File0 and File1.
    AddLine(text, "FileCount", std::to_string(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        const ReleaseFile& f = files[i];
        AddLine(text, "File" + std::to_string(i),
                f.m_strPath + "," + f.m_strMd5 + "," + f.m_strCrc + "," + std::to_string(f.m_nSize) + "," +
                    std::to_string(kListEntryFlag));
    }
    return text;
}

std::string MakePatchInfoText(const KtPatchInfo& info, bool withFiles) {
    std::string text = "[PatchVersion]\n";
    AddLine(text, "VersionOld", info.VersionOld);
    AddLine(text, "VersionNew", info.VersionNew);
    text += "[Packages]\n";
    AddLine(text, "PackageNum", std::to_string(info.m_vecPackages.size()));
    for (size_t i = 0; i < info.m_vecPackages.size(); ++i) {
        const PatchPackageInfo& p = info.m_vecPackages[i];
        AddLine(text, "Package" + std::to_string(i),
                p.m_strName + "," + std::to_string(p.m_nFileCount) + "," + std::to_string(p.m_nSize) + "," +
                    p.m_strMd5);
    }
    // Without files, only [PatchVersion] and [Packages] are written; the install tree uses this
    // form for its information file.
    if (!withFiles)
        return text;
    for (size_t i = 0; i < info.m_vecPackages.size(); ++i) {
        const PatchPackageInfo& p = info.m_vecPackages[i];
        text += "[Package" + std::to_string(i) + "]\n";
        for (size_t j = 0; j < p.m_vecFiles.size(); ++j) {
            const PatchFileInfo& f = p.m_vecFiles[j];
            // Empty fields would shift the later ones (the reader splits like strtok), so an
            // absent source MD5 is left off the end rather than written empty.
            std::string line = f.m_strPath + "," + std::to_string(f.m_nType) + "," +
                               std::to_string(f.m_nReserved) + "," + f.m_md5Check;
            if (!f.m_strSrcMd5.empty())
                line += "," + f.m_strSrcMd5;
            AddLine(text, "File" + std::to_string(j), line);
        }
    }
    return text;
}

std::string MakeAutoPatchText(const std::vector<AutoPatchStep>& steps, const std::string& versionNow) {
    std::string text = "[PatchHistory]\n";
    // PatchNum counts every slot, empty ones included, so later sections keep their indices. The
    // steps {A->B, empty, B->C} give PatchNum=3 with only Patch_0 and Patch_2 written.
    AddLine(text, "PatchNum", std::to_string(steps.size()));
    AddLine(text, "VersionNow", versionNow);
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].m_strFrom.empty() || steps[i].m_strTo.empty())
            continue;
        text += "[Patch_" + std::to_string(i) + "]\n";
        AddLine(text, "VersionFrom", steps[i].m_strFrom);
        AddLine(text, "VersionTo", steps[i].m_strTo);
    }
    return text;
}

bool MakeDescriptorData(const std::string& plainText, bool scramble, std::string& data) {
    // The plain copy cannot fail; only the scrambled path can return false.
    if (!scramble) {
        data = plainText;
        return true;
    }
    return MakeSpecialFileData(plainText, data);
}
