#pragma once
// A small INI reader that loads a whole file into sections and entries and answers look-ups
// from memory. Names, keys and values are byte strings: no quoting, unescaping or case folding.
#include <memory>
#include <string>
#include <vector>

struct IniDocEntry {
    std::string m_strKey;          // text left of the first '=', trimmed
    std::string m_strValue;        // text right of the first '=', trimmed
    std::string m_strComment;      // comment and blank lines above the entry, each + "\n"
    std::string m_strRightComment; // text after the comment delimiter on the line, trimmed
};

struct IniDocSection {
    std::string m_strName; // "" for the unnamed section that always comes first
    std::string m_strComment;
    std::string m_strRightComment;
    std::vector<IniDocEntry> m_vecEntries; // file order; duplicate keys kept, first one wins
};

class IniDocument {
  public:
    // Result codes of Load and the look-ups.
    enum {
        INI_OK = 0,
        INI_NO_CLOSING_BRACKET = 2, // "no matched ] found"
        INI_EMPTY_SECTION_NAME = 3, // "section name is empty"
        INI_DUPLICATE_SECTION = 4,  // "section " + name + "already exist"
        INI_PARSE_LINE_FAILED = 5,  // "parse line failed:" + line
        INI_OPEN_FAILED = 6,        // "open" + path + " file failed"
        INI_NO_KEY = 8,             // "not find the key " + key
        INI_NO_SECTION = 9,         // "not find the section " + section
    };

    explicit IniDocument(const std::string& commentDelimiter = "#");
    ~IniDocument();
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // Parses the file, replacing what the document held. On a parse error the sections and
    // entries read before the bad line stay queryable.
    int Load(const std::string& path);
    // 0 with value and comment copied out, or 9 / 8; outputs unchanged on failure.
    int GetValue(const std::string& section, const std::string& key, std::string& value,
                 std::string& comment);
    int GetValue(const std::string& section, const std::string& key, std::string& value);
    // GetValue, then atoi of the value; value is always written (0 when the look-up failed).
    int GetIntValue(const std::string& section, const std::string& key, int& value);
    // Empties the file name and drops all sections and entries.
    void Release();

    const std::string& GetErrorText() const { return m_strErrText; }
    const std::string& GetFileName() const { return m_strFileName; }
    const std::string& GetCommentDelimiter() const { return m_strCommentDelimiter; }
    const std::vector<std::unique_ptr<IniDocSection>>& GetSections() const { return m_vecSections; }

  private:
    static void Trim(std::string& text);
    // Left part before the first separator and right part after it, both trimmed. False (and
    // right empty, left the whole trimmed line) when the separator does not occur.
    static bool SplitAt(const std::string& line, const std::string& separator, std::string& left,
                        std::string& right);
    IniDocSection* FindSection(const std::string& name) const;

    std::vector<std::unique_ptr<IniDocSection>> m_vecSections;
    std::string m_strFileName;
    std::string m_strCommentDelimiter;
    std::string m_strErrText;
};
