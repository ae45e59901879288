/*
 * Checks IniDocument, a loader for section/key text files that keeps per-item comments, against a
 * table of edge cases and several focused tests. Each case writes its text to case.ini, runs Load,
 * and compares the returned code and, on failure, GetErrorText. It then runs lookups through
 * GetValue. The codes seen are 0 success, 2 header without ], 3 empty section name, 4 repeated
 * section, 5 unparsable line, 6 unreadable file, 8 missing key and 9 missing section. A failed
 * Load keeps the sections parsed before the bad line, and the lookups check this.
 */
#include "LoaderFixture.h"
#include "patch/IniDocument.h"

#include <climits>
#include <vector>

namespace {

// One lookup and its expected GetValue code. The value is compared only on success; on failure the
// caller's string must be left as it was.
struct Lookup {
    std::string section;
    std::string key;
    int result;
    std::string value; // expected when result is 0
};

// A document text with the expected Load result and error text, plus the lookups run after
// loading.
struct IniCase {
    const char* name;
    std::string text;
    int loadResult;
    std::string errorText; // expected after Load ("" when the load succeeds)
    std::vector<Lookup> lookups;
};

// A function-local static built on first use; ValuesIn copies the cases out of it.
const std::vector<IniCase>& Cases() {
    static const std::vector<IniCase> cases = {
        {"UnnamedSectionHoldsEntriesAboveFirstHeader",
         "top=1\n[S]\nb=2\n",
         0,
         "",
         {{"", "top", 0, "1"}, {"S", "b", 0, "2"}, {"S", "top", 8, ""}, {"", "b", 8, ""}}},
        {"BlankOnlyHeaderCollidesWithUnnamedSection",
         "x=1\n[   ]\ny=2\n",
         4,
         "section already exist",
         {{"", "x", 0, "1"}, {"", "y", 8, ""}}},
        {"HeaderWithTrailingText", "[Sec] trailing words ] here\nk=v\n", 0, "", {{"Sec", "k", 0, "v"}}},
        {"TwoEqualsSplitAtFirst", "[S]\nk = a=b\n", 0, "", {{"S", "k", 0, "a=b"}}},
        {"HashEndsTheValue", "[S]\nurl = http://h/#frag\n", 0, "", {{"S", "url", 0, "http://h/"}}},
        {"EmptyKey", "[S]\n = v\n", 0, "", {{"S", "", 0, "v"}}},
        {"SemicolonLineIsNoComment",
         "[S]\na=1\n;note\nk=v\n",
         5,
         "parse line failed:;note",
         {{"S", "a", 0, "1"}, {"S", "k", 8, ""}}},
        {"CrLfReadsLikeLf",
         "[S]\r\nk = v \r\n\r\n[T]\r\nn=2\r\n",
         0,
         "",
         {{"S", "k", 0, "v"}, {"T", "n", 0, "2"}}},
        {"DuplicateKeyFirstWins", "[S]\nk=1\nk=2\n", 0, "", {{"S", "k", 0, "1"}}},
        {"HeaderWithoutClosingBracket",
         "[S]\na=1\n[Broken\nb=2\n",
         2,
         "no matched ] found",
         {{"S", "a", 0, "1"}, {"S", "b", 8, ""}}},
        {"EmptyBrackets", "a=1\n[]\n", 3, "section name is empty", {{"", "a", 0, "1"}}},
        {"DuplicateSection", "[A]\nk=1\n[A]\nk=2\n", 4, "section Aalready exist", {{"A", "k", 0, "1"}}},
        {"SectionNamesAreCaseSensitive",
         "[Version]\nVersion=1.0\n",
         0,
         "",
         {{"version", "Version", 9, ""}, {"Version", "version", 8, ""}, {"Version", "Version", 0, "1.0"}}},
        {"LastLineWithoutNewline", "[S]\nk=v", 0, "", {{"S", "k", 0, "v"}}},
        {"NameTrimmedInsideBrackets", "[  Name \t]\nk=v\n", 0, "", {{"Name", "k", 0, "v"}}},
    };
    return cases;
}

class IniDocumentCases : public LoaderTest, public ::testing::WithParamInterface<IniCase> {};

// Writes the case text, loads it and checks every lookup. The file name is recorded even when Load
// fails.
TEST_P(IniDocumentCases, LoadAndLookups) {
    const IniCase& c = GetParam();
    const std::string path = m_dir / "case.ini";
    TestDir::Write(path, c.text);

    IniDocument doc("#");
    EXPECT_EQ(doc.Load(path), c.loadResult);
    if (c.loadResult != 0) {
        EXPECT_EQ(doc.GetErrorText(), c.errorText);
    }
    EXPECT_EQ(doc.GetFileName(), path);
    for (const Lookup& l : c.lookups) {
        // Seeded so that a failed lookup which still writes to value is caught.
        std::string value = "unchanged";
        EXPECT_EQ(doc.GetValue(l.section, l.key, value), l.result) << l.section << "/" << l.key;
        EXPECT_EQ(value, l.result == 0 ? l.value : "unchanged") << l.section << "/" << l.key;
    }
}

// Each instance is named after the case's name field, which is why those names hold only letters.
INSTANTIATE_TEST_SUITE_P(Edges, IniDocumentCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Comment lines, with the blank line after them, attach to the next section or entry. Text after #
// on the same line becomes the right comment, with the marker and spaces trimmed. A comment after
// the last entry is attached to nothing checked here. Section 0 is the unnamed section, present
// even though no key sits above the first header.
TEST_F(LoaderTest, IniCommentsAttachToTheFollowingItem) {
    const std::string path = m_dir / "c.ini";
    TestDir::Write(path, "# head\n\n[S] # right of header\n# above k\nk = v   #  right of k  \n# dropped\n");
    IniDocument doc("#");
    ASSERT_EQ(doc.Load(path), 0);
    const auto& sections = doc.GetSections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0]->m_strName, "");
    EXPECT_EQ(sections[1]->m_strName, "S");
    EXPECT_EQ(sections[1]->m_strComment, "# head\n\n");
    EXPECT_EQ(sections[1]->m_strRightComment, "right of header");
    ASSERT_EQ(sections[1]->m_vecEntries.size(), 1u);
    const IniDocEntry& entry = sections[1]->m_vecEntries[0];
    EXPECT_EQ(entry.m_strKey, "k");
    EXPECT_EQ(entry.m_strValue, "v");
    EXPECT_EQ(entry.m_strComment, "# above k\n");
    EXPECT_EQ(entry.m_strRightComment, "right of k");

    std::string value, comment;
    EXPECT_EQ(doc.GetValue("S", "k", value, comment), 0);
    EXPECT_EQ(value, "v");
    EXPECT_EQ(comment, "# above k\n");
}

// A failed lookup leaves an error text naming the missing section or key, for example not find the
// section Nope.
TEST_F(LoaderTest, IniLookupErrorTexts) {
    const std::string path = m_dir / "e.ini";
    TestDir::Write(path, "[S]\nk=v\n");
    IniDocument doc("#");
    ASSERT_EQ(doc.Load(path), 0);
    std::string value;
    EXPECT_EQ(doc.GetValue("Nope", "k", value), 9);
    EXPECT_EQ(doc.GetErrorText(), "not find the section Nope");
    EXPECT_EQ(doc.GetValue("S", "missing", value), 8);
    EXPECT_EQ(doc.GetErrorText(), "not find the key missing");
}

// line is the text placed under [S]; value is what GetIntValue must leave behind.
struct IntCase {
    std::string line; // "" for no key at all
    int result;
    int value;
};

// GetIntValue parses like atoi, so -12abc gives -12 and abc gives 0, but it clamps overflow to
// INT_MAX or INT_MIN. On a missing key or section it returns 8 or 9 and sets the value to 0 rather
// than keeping 777.
TEST_F(LoaderTest, IniGetIntValueFollowsAtoi) {
    const std::vector<IntCase> cases = {
        {"", 8, 0},
        {"n = 42", 0, 42},
        {"n = -12abc", 0, -12},
        {"n = abc", 0, 0},
        {"n = +7", 0, 7},
        {"n =", 0, 0},
        {"n = 99999999999", 0, INT_MAX}, // atoi would be undefined here; it saturates
        {"n = -99999999999", 0, INT_MIN},
    };
    for (const IntCase& c : cases) {
        const std::string path = m_dir / "n.ini";
        TestDir::Write(path, "[S]\n" + c.line + "\n");
        IniDocument doc("#");
        ASSERT_EQ(doc.Load(path), 0) << c.line;
        int value = 777;
        EXPECT_EQ(doc.GetIntValue("S", "n", value), c.result) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
    IniDocument doc("#");
    TestDir::Write(m_dir / "n.ini", "[S]\nn=5\n");
    ASSERT_EQ(doc.Load(m_dir / "n.ini"), 0);
    int value = 777;
    EXPECT_EQ(doc.GetIntValue("Missing", "n", value), 9);
    EXPECT_EQ(value, 0);
}

// Loading a missing path or a folder returns 6 and leaves no sections. A second successful Load
// replaces the first file's sections. Release empties both the file name and the sections.
TEST_F(LoaderTest, IniOpenFailureAndReload) {
    IniDocument doc("#");
    const std::string missing = m_dir / "no_such.ini";
    EXPECT_EQ(doc.Load(missing), 6);
    // The error text joins open and the path with no space between them.
    EXPECT_EQ(doc.GetErrorText(), "open" + missing + " file failed");
    EXPECT_TRUE(doc.GetSections().empty());
    EXPECT_EQ(doc.Load(m_dir.Path()), 6);

    const std::string first = m_dir / "first.ini";
    const std::string second = m_dir / "second.ini";
    TestDir::Write(first, "[A]\nk=1\n");
    TestDir::Write(second, "[B]\nk=2\n");
    ASSERT_EQ(doc.Load(first), 0);
    ASSERT_EQ(doc.Load(second), 0); // replaces, so [A] cannot collide with anything
    std::string value;
    EXPECT_EQ(doc.GetValue("A", "k", value), 9);
    EXPECT_EQ(doc.GetValue("B", "k", value), 0);
    EXPECT_EQ(value, "2");

    doc.Release();
    EXPECT_TRUE(doc.GetFileName().empty());
    EXPECT_TRUE(doc.GetSections().empty());
    EXPECT_EQ(doc.GetValue("B", "k", value), 9);
}

} // namespace
