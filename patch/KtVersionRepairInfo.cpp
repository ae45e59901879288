#include "patch/KtVersionRepairInfo.h"

#include "common/FileUtil.h"
#include "common/StringUtil.h"
#include "patch/IniDocument.h"
#include "patch/KtDescriptorText.h"
#include "patch/KtScrambledFile.h"
#include "patch/PatchMessages.h"
#include "platform/FileSystem.h"
#include "platform/MessageTarget.h"
#include "platform/Profile.h"

#include <algorithm>
#include <cstdio>
#include <list>

namespace {

constexpr uint32_t kVersionBufferSize = 260;

void RemoveTempCopy(const std::string& temp) {
    if (!temp.empty())
        std::remove(platform::ToFsPath(temp).c_str());
}

// Copies the list to the scratch name and unscrambles the copy; the given file is never changed.
// A copy left by an earlier run is removed first, so a missing source cannot read stale text.
bool PrepareTempCopy(const std::string& path, const std::string& temp) {
    if (temp.empty())
        return false; // no private folder: never fall back to a shared place
    RemoveTempCopy(temp);
    CopyFileOver(path, temp);
    unsigned char key[SPECIAL_FILE_KEY_SIZE];
    BuildSpecialFileKey(key);
    if (!DoUnCypt(key, temp)) {
        RemoveTempCopy(temp);
        return false;
    }
    return true;
}

// The value of key "File<i>" for every i in [0, count) that has one, in increasing i: what
// GetValue of "FileList" gives for each i (the first section of the name, the first entry of
// the key), found in one pass. Walking the keys that exist, not the numbers up to the count,
// keeps a list of tens of thousands of entries fast and a huge FileCount harmless.
std::vector<std::pair<int, const std::string*>> EntryValues(const IniDocument& doc, int count) {
    std::vector<std::pair<int, const std::string*>> values;
    for (const auto& section : doc.GetSections()) {
        if (section->m_strName != "FileList")
            continue;
        for (const IniDocEntry& entry : section->m_vecEntries) {
            const std::string& key = entry.m_strKey;
            if (key.size() < 5 || key.size() > 14 || key.compare(0, 4, "File") != 0)
                continue;
            const std::string digits = key.substr(4);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const int64_t n = TextToInt64(digits);
            if (n < count && std::to_string(n) == digits)
                values.emplace_back(static_cast<int>(n), &entry.m_strValue);
        }
        break;
    }
    // Stable: of two entries with the same key the first stays in front and is kept.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    values.erase(std::unique(values.begin(), values.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 values.end());
    return values;
}

struct ParsedEntry {
    VersionFileInfo info;
    int index;
};

} // namespace

std::string GetUnCyptTempPath() {
    const std::string dir = platform::UserTempDir();
    return dir.empty() ? std::string() : dir + "/GameInfo.ini.UnCypt";
}

bool InputVerRepairInfoFile(KtVersionRepairInfo& info, const std::string& path) {
    const std::string temp = GetUnCyptTempPath();
    if (!PrepareTempCopy(path, temp))
        return false;

    IniDocument doc("#");
    doc.Load(temp); // what loaded before a parse error is used

    std::string version;
    const bool hasVersion = doc.GetValue("Version", "Version", version) == IniDocument::INI_OK;
    int count = 0;
    doc.GetIntValue("FileList", "FileCount", count);

    // Parsed and checked before anything is sent or stored: a list naming a path outside its
    // root is refused whole.
    std::vector<ParsedEntry> entries;
    for (const auto& [index, value] : EntryValues(doc, count)) {
        std::list<std::string> pieces;
        if (SplitCommaList(pieces, *value) != 5)
            continue;
        auto it = pieces.begin();
        ParsedEntry entry;
        entry.index = index;
        entry.info.m_strPath = *it++;
        entry.info.m_strMd5 = *it++;
        entry.info.m_strCrc = *it++;
        entry.info.m_nSize = TextToInt64(*it++);
        entry.info.m_nFlag = TextToInt(*it);
        if (!IsAcceptableRecordPath(entry.info.m_strPath, false)) {
            RemoveTempCopy(temp);
            return false;
        }
        entries.push_back(std::move(entry));
    }

    if (hasVersion)
        info.m_strVersion = version;
    SendToTarget(info.m_pOwner, NM_VERLIST_LOAD_START, 0, 0);
    info.m_vecFiles.reserve(info.m_vecFiles.size() + entries.size() + 1);
    for (ParsedEntry& entry : entries) {
        info.m_vecFiles.push_back(std::move(entry.info));
        const uintptr_t percent = static_cast<uintptr_t>(static_cast<int64_t>(entry.index) * 100 / count);
        SendToTarget(info.m_pOwner, NM_VERLIST_LOAD_ENTRY, percent,
                     reinterpret_cast<intptr_t>(info.m_vecFiles.back().m_strPath.c_str()));
    }
    SendToTarget(info.m_pOwner, NM_VERLIST_LOAD_DONE, 0, 0);
    RemoveTempCopy(temp);
    return true;
}

bool InputVersionOnly(KtVersionRepairInfo& info, const std::string& path) {
    const std::string temp = GetUnCyptTempPath();
    if (!PrepareTempCopy(path, temp))
        return false;
    info.m_strVersion = platform::GetProfileString("Version", "Version", "", temp, kVersionBufferSize);
    RemoveTempCopy(temp);
    return true;
}
