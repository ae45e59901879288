/*
 * Finds a subfolder of the working directory named "client" in any letter case and walks every
 * file under it. Each file is copied to the same relative path one level up when the target is
 * missing or its MD5 hex text differs from the source's. The scan stops at the first matching
 * folder name, and nothing is returned to the caller.
 */
#include "Procedure/DeployClientFolder.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/FileUtil.h"
#include "common/Log.h"
#include "patch/KtChecksum.h"

namespace {

// Lowercases byte by byte through unsigned char, so bytes above 127 never reach tolower as
// negative values; the by-value copy is what gets returned.
std::string ToLower(std::string strText) {
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return strText;
}

} // namespace

void DeployClientFolder() {
    StringSet setFolders;
    ListSubdirectories("./", setFolders);
    std::string strSource;
    for (const std::string& strName : setFolders) {
        if (ToLower(strName) == "client") {
            WriteLog("wan");
            strSource = ".\\" + strName;
            break;
        }
    }
    if (strSource.empty())
        return;

    StringSet setFiles;
    // Gathers the source folder's files as paths relative to it; the loop joins each one back onto
    // both the source and the target.
    CollectFiles(strSource, "", setFiles, StringSet());
    KtChecksum* pMd5 = GetMd5Checksum();
    for (const std::string& strRelative : setFiles) {
        const std::string strFrom = strSource + "\\" + strRelative;
        // ".\client\x" becomes "..\client\x": the game's folder beside the launcher's.
        const std::string strTo = "." + strFrom;
        // A missing target is always copied; an existing one is overwritten only when the two MD5
        // hex strings differ.
        bool bCopy = !FileExists(strTo);
        if (!bCopy) {
            std::string strFromMd5;
            std::string strToMd5;
            pMd5->FileToHex(strFrom, strFromMd5);
            pMd5->FileToHex(strTo, strToMd5);
            bCopy = strFromMd5 != strToMd5;
        }
        if (bCopy) {
            // The target's folders are made before the copy, so files in new subfolders of client
            // can be written.
            EnsureDirectory(strTo, true);
            CopyFileOver(strFrom, strTo);
        }
    }
}
