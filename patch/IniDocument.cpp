/*
 * Reads an INI file line by line into a list of sections, each holding its entries in file order,
 * and answers look-ups by linear search over what Load built. Load always begins with an unnamed
 * section so that entries before any header have a home; each header then opens a new section that
 * later entries attach to. Full-line comments and blank lines pile up in a pending comment that
 * the next section or entry takes over, and text after the delimiter on the same line becomes its
 * right comment. Every failure writes m_strErrText and returns one of the enum codes.
 */
#include "patch/IniDocument.h"

#include "patch/KtDescriptorText.h"
#include "platform/FileSystem.h"

#include <cctype>
#include <filesystem>
#include <fstream>

IniDocument::IniDocument(const std::string& commentDelimiter) : m_strCommentDelimiter(commentDelimiter) {}

IniDocument::~IniDocument() {
    Release();
}

void IniDocument::Release() {
    m_strFileName.clear();
    m_vecSections.clear();
}

// Casting to unsigned char keeps std::isspace defined for bytes above 127; e.g. "  a b \t" becomes
// "a b", and an all-space line becomes empty.
void IniDocument::Trim(std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    size_t end = text.size();
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    text = text.substr(begin, end - begin);
}

bool IniDocument::SplitAt(const std::string& line, const std::string& separator, std::string& left,
                          std::string& right) {
    // An empty separator counts as absent, because find("") would return 0 and split before the
    // first character; so an empty comment delimiter never cuts a line.
    const size_t pos = separator.empty() ? std::string::npos : line.find(separator);
    if (pos == std::string::npos) {
        left = line;
        Trim(left);
        right.clear();
        return false;
    }
    left = line.substr(0, pos);
    // The right part starts one character after the separator's start (separators are one
    // character long in every caller).
    right = line.substr(pos + 1);
    Trim(left);
    Trim(right);
    return true;
}

// Exact, case-sensitive byte compare, first match returned; Load refuses duplicate names, so at
// most one can match.
IniDocSection* IniDocument::FindSection(const std::string& name) const {
    for (const auto& section : m_vecSections) {
        if (section->m_strName == name)
            return section.get();
    }
    return nullptr;
}

int IniDocument::Load(const std::string& path) {
    // Clearing first means a failed open leaves the document empty, while m_strFileName still
    // records the path that was tried.
    Release();
    m_strFileName = path;

    const std::string fsPath = platform::ToFsPath(path);
    std::error_code ec;
    // POSIX opens a directory for reading; the launcher's file system would refuse it.
    std::ifstream in;
    // When is_directory fails (e.g. the path does not exist) it returns false with ec set, so open
    // is still tried and its failure gives INI_OPEN_FAILED.
    if (!std::filesystem::is_directory(fsPath, ec))
        in.open(fsPath);
    if (!in.is_open()) {
        m_strErrText = "open" + path + " file failed";
        return INI_OPEN_FAILED;
    }

    // The unnamed section's name is "", so GetValue("", key, ...) finds keys that come before the
    // first header.
    m_vecSections.push_back(std::make_unique<IniDocSection>());
    IniDocSection* current = m_vecSections.back().get();
    std::string pendingComment;
    std::string pendingRightComment;

    std::string line;
    while (std::getline(in, line)) {
        Trim(line);
        // A blank line adds only "\n", so a comment block keeps its blank lines when the next
        // entry takes it over.
        if (line.empty()) {
            pendingComment += "\n";
            continue;
        }
        if (!m_strCommentDelimiter.empty() &&
            line.compare(0, m_strCommentDelimiter.size(), m_strCommentDelimiter) == 0) {
            pendingComment += line + "\n";
            continue;
        }

        std::string clean;
        // The result is ignored on purpose: without a delimiter, clean is the whole line and the
        // right comment is cleared. "a = 1 # n" gives clean "a = 1" and right comment "n"; a '#'
        // inside a value cuts it off as well.
        SplitAt(line, m_strCommentDelimiter, clean, pendingRightComment);

        if (!clean.empty() && clean[0] == '[') {
            const size_t close = clean.find(']');
            if (close == std::string::npos) {
                m_strErrText = "no matched ] found";
                return INI_NO_CLOSING_BRACKET;
            }
            // Any text after ']' is dropped, so "[s] x" names section "s". "[ ]" gets past this
            // check, trims to "", matches the unnamed section and fails as a duplicate.
            if (close == 1) {
                m_strErrText = "section name is empty";
                return INI_EMPTY_SECTION_NAME;
            }
            std::string name = clean.substr(1, close - 1);
            Trim(name);
            if (FindSection(name) != nullptr) {
                m_strErrText = "section " + name + "already exist";
                return INI_DUPLICATE_SECTION;
            }
            auto section = std::make_unique<IniDocSection>();
            section->m_strName = name;
            section->m_strComment = pendingComment;
            section->m_strRightComment = pendingRightComment;
            current = section.get();
            m_vecSections.push_back(std::move(section));
        } else {
            IniDocEntry entry;
            // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c"; "=x" is
            // accepted with an empty key, and a line with no '=' fails.
            if (!SplitAt(clean, "=", entry.m_strKey, entry.m_strValue)) {
                m_strErrText = "parse line failed:" + clean;
                return INI_PARSE_LINE_FAILED;
            }
            entry.m_strComment = pendingComment;
            entry.m_strRightComment = pendingRightComment;
            current->m_vecEntries.push_back(std::move(entry));
        }
        // Cleared after each header or entry, so a comment is attached only once.
        pendingComment.clear();
        pendingRightComment.clear();
    }
    return INI_OK;
}

int IniDocument::GetValue(const std::string& section, const std::string& key, std::string& value,
                          std::string& comment) {
    const IniDocSection* found = FindSection(section);
    if (found == nullptr) {
        m_strErrText = "not find the section " + section;
        return INI_NO_SECTION;
    }
    // Linear scan; with duplicate keys the earliest one in the file is returned.
    for (const IniDocEntry& entry : found->m_vecEntries) {
        if (entry.m_strKey == key) {
            value = entry.m_strValue;
            comment = entry.m_strComment;
            return INI_OK;
        }
    }
    m_strErrText = "not find the key " + key;
    return INI_NO_KEY;
}

int IniDocument::GetValue(const std::string& section, const std::string& key, std::string& value) {
    std::string comment;
    return GetValue(section, key, value, comment);
}

int IniDocument::GetIntValue(const std::string& section, const std::string& key, int& value) {
    std::string text;
    const int result = GetValue(section, key, text);
    value = result == INI_OK ? TextToInt(text) : 0;
    return result;
}
