// The patch information loader reads its file once; every look-up must answer exactly what the
// profile reader gives when it reads the file for that key.
#include "LoaderFixture.h"
#include "patch/KtProfileSnapshot.h"
#include "platform/Profile.h"

#include <cctype>
#include <ostream>
#include <vector>

namespace {

// One profile text, with the section and key pairs to look up in it.
struct SnapshotCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> lookups; // section, key
};

// Gtest calls this to print a parameter, so failures show the case name instead of the struct's
// raw bytes.
void PrintTo(const SnapshotCase& c, std::ostream* os) {
    *os << c.name;
}

// 700 characters, longer than the largest buffer size tried, so that truncation is exercised.
const std::string kLong(700, 'v');

const std::vector<SnapshotCase>& Cases() {
    static const std::vector<SnapshotCase> cases = {
        {"letter case and blanks",
         "[Packages]\n  packagenum  =  12  \n[PATCHVERSION]\nVersionOld=1.0\n",
         {{"Packages", "PackageNum"}, {" packages ", "PACKAGENUM "}, {"PatchVersion", "versionold"}}},
        {"quotes",
         "[s]\na=\"quoted\"\nb='single'\nc=\"mismatched'\nd=\"\ne=\"\"\nf=\" 42\"\n",
         {{"s", "a"}, {"s", "b"}, {"s", "c"}, {"s", "d"}, {"s", "e"}, {"s", "f"}}},
        {"comments, keys before any section, lines without '='",
         "top=1\n[s]\n;k=commented\nk=2\nno equals sign\n# k=3\n",
         {{"s", "k"}, {"", "top"}, {"s", "# k"}, {"s", "no equals sign"}}},
        {"first section and first key win",
         "[s]\nk=first\nk=second\n[t]\nx=1\n[S]\nk=third\nonly=later\n",
         {{"s", "k"}, {"s", "only"}, {"t", "x"}}},
        {"byte-order mark and CR LF", "\xEF\xBB\xBF[s]\r\nk = v \r\nn=7\r\n", {{"s", "k"}, {"s", "n"}}},
        {"odd headers",
         "[open\nk=1\n[]\ne=2\n[ x ] trailing\ny=3\n[a]b]\nz=4\n",
         {{"open", "k"}, {"", "e"}, {"x", "y"}, {"a", "z"}}},
        {"values with '=' and empty keys",
         "[s]\nk=a=b\n=nokey\nempty=\n",
         {{"s", "k"}, {"s", ""}, {"s", "empty"}}},
        {"long value is cut to the buffer", "[s]\nlong=" + kLong + "\n", {{"s", "long"}}},
        {"numbers",
         "[n]\nneg=-12abc\nplus=+7\nword=abc\nwrap=4294967297\nspace= 5\nhuge=99999999999999\n",
         {{"n", "neg"}, {"n", "plus"}, {"n", "word"}, {"n", "wrap"}, {"n", "space"}, {"n", "huge"}}},
        {"missing section and key", "[s]\nk=1\n", {{"t", "k"}, {"s", "j"}}},
    };
    return cases;
}

class ProfileSnapshotTest : public LoaderTest, public ::testing::WithParamInterface<SnapshotCase> {};

// For each lookup, KtProfileSnapshot must return the same string as platform::GetProfileString at
// buffer sizes 520, 260, 3 and 1. It must also return the same integer as GetProfileInt, with both
// sides given the same defaults.
TEST_P(ProfileSnapshotTest, AnswersLikeTheProfileReader) {
    const SnapshotCase& c = GetParam();
    const std::string path = m_dir / "profile.ini";
    TestDir::Write(path, c.text);
    const KtProfileSnapshot snapshot(path);
    for (const auto& [section, key] : c.lookups) {
        for (uint32_t size : {520u, 260u, 3u, 1u}) {
            EXPECT_EQ(snapshot.GetString(section, key, "dflt", size),
                      platform::GetProfileString(section, key, "dflt", path, size))
                << section << "/" << key << " size " << size;
        }
        EXPECT_EQ(snapshot.GetInt(section, key, -5), platform::GetProfileInt(section, key, -5, path))
            << section << "/" << key;
    }
}

// Gtest parameter names may hold only letters, digits and underscores, so every other character of
// the case name becomes _.
INSTANTIATE_TEST_SUITE_P(Rules, ProfileSnapshotTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// With no file, both getters fall back to the defaults passed in.
TEST_F(LoaderTest, SnapshotOfAMissingFileGivesTheDefaults) {
    const KtProfileSnapshot snapshot(m_dir / "missing.ini");
    EXPECT_EQ(snapshot.GetString("s", "k", "dflt", 520), "dflt");
    EXPECT_EQ(snapshot.GetInt("s", "k", 9), 9);
}

} // namespace
