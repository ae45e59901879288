/*
 * Holds the helpers shared by the update procedures. Window reports go through SendToTarget with
 * the stored window, and downloads are delegated to the host, tagged with the procedure's type.
 * Small parsers read version files, launcher settings and size items. DownloadFromAny relies on
 * short-circuit evaluation, so a later URL is tried only after every earlier one has failed.
 */
#include "Procedure/ProcedureBase.h"

#include <cstdio>
#include <cstdlib>

#include "Procedure/ProcedureHost.h"
#include "common/SafePath.h"
#include "common/StringUtil.h"
#include "platform/FileSystem.h"
#include "platform/MessageTarget.h"
#include "platform/Profile.h"

void ProcedureBase::SendToWindow(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) const {
    SendToTarget(m_pWindow, nMsg, wParam, lParam);
}

void ProcedureBase::SendText(uint32_t nMsg, const std::string& strText) const {
    // The window receives a pointer into strText's own buffer, not a copy of the text.
    SendToWindow(nMsg, reinterpret_cast<uintptr_t>(strText.c_str()), 0);
}

void ProcedureBase::SendTextL(uint32_t nMsg, const std::string& strText) const {
    SendToWindow(nMsg, 0, reinterpret_cast<intptr_t>(strText.c_str()));
}

bool ProcedureBase::IsStopSignalled() const {
    return m_pStopEvent != nullptr && m_pStopEvent->IsSet();
}

bool ProcedureBase::DownloadFile(const std::string& strUrl, const std::string& strLocalPath) {
    // Without a host no download is attempted, so every DownloadFromAny of the procedure fails as
    // well.
    if (m_pHost == nullptr)
        return false;
    return m_pHost->DownloadFile(strUrl, strLocalPath, static_cast<uint32_t>(GetProcedureType()));
}

bool ProcedureBase::DownloadFromAny(const std::string& strUrl1, const std::string& strUrl2,
                                    const std::string& strUrl3, const std::string& strLocalPath) {
    return DownloadFile(strUrl1, strLocalPath) || DownloadFile(strUrl2, strLocalPath) ||
           DownloadFile(strUrl3, strLocalPath);
}

bool ProcedureBase::ReadVersionFile(const std::string& strPath, std::string& strVersion) {
    FILE* pFile = std::fopen(platform::ToFsPath(strPath).c_str(), "rb");
    if (pFile == nullptr)
        return false;
    char szBuffer[64] = {};
    // Example: a 10-byte file gives nRead 10 and is accepted; a file of 64 bytes or more fills the
    // buffer and is refused below.
    const size_t nRead = std::fread(szBuffer, 1, sizeof(szBuffer), pFile);
    std::fclose(pFile);
    // A full buffer means the file is no version text.
    if (nRead >= sizeof(szBuffer))
        return false;
    // The length comes from nRead, so the zero fill of the buffer never enters the result.
    strVersion.assign(szBuffer, nRead);
    RemoveWhitespace(strVersion);
    return true;
}

std::string ProcedureBase::ReadSetting(const std::string& strSection, const std::string& strKey,
                                       const std::string& strDefault, const std::string& strFile) {
    // An empty default is passed so that a missing key and an empty stored value both fall back to
    // strDefault.
    std::string strValue = platform::GetProfileString(strSection, strKey, "", strFile, 260);
    return strValue.empty() ? strDefault : strValue;
}

std::string ProcedureBase::FormatBytesText(double dBytes) {
    char szText[512];
    std::snprintf(szText, sizeof(szText), "%lf", dBytes);
    return szText;
}

int64_t ProcedureBase::ParseSizeItem(const std::string& strItem) {
    // Example: "123abc" gives 123, and "abc" or "" gives 0.
    return std::atoll(strItem.c_str());
}

bool ProcedureBase::IsPlainVersion(const std::string& strVersion) {
    // Callers that need a non-empty version must reject empty text themselves, as
    // ParseAllPatchList does before calling this.
    return strVersion.empty() || IsSafePathComponent(strVersion);
}
