// Building the patch chain from "AutoPatch.ini": links from the installed version, the later of
// two sections with the same VersionFrom, cycles, missing sections and versions that are no
// plain names.
#include <gtest/gtest.h>

#include "Procedure/ProcedureGamePatch.h"
#include "ProcedureTestSupport.h"

using namespace proc_test;

namespace {

// Each case holds one list, the installed version and whether parsing succeeds; on success it also
// holds the expected chain and VersionNow.
struct ChainCase {
    const char* name;
    const char* list;
    const char* installed;
    bool ok;
    std::vector<std::string> chain; // "from>to" per step
    const char* nowVersion;
};

// LayoutTest supplies the launcher directory the list is written into and the log that LogHas
// reads.
class PatchChainTest : public LayoutTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(PatchChainTest, BuildsTheChain) {
    const ChainCase c = GetParam();
    ProcedureGamePatch patch;
    // Initialized with no window and a settings file named none.ini; the three setters below then
    // fix the bases.
    patch.Initialize(nullptr, "none.ini", nullptr);
    patch.SetPrimaryBaseUrl("http://127.0.0.1:1/p");
    patch.SetBackup1BaseUrl("http://127.0.0.1:2/b1");
    patch.SetBackup2BaseUrl("http://127.0.0.1:3/b2");
    // The list is read from temp_patch/AutoPatch.ini under the launcher directory, not fetched.
    TestDir::Write(Launcher("temp_patch/AutoPatch.ini"), c.list);
    patch.SetLocalVersion(c.installed);
    // On failure, the chain and the version are not checked.
    ASSERT_EQ(patch.ParseAllPatchList(), c.ok);
    if (!c.ok)
        return;
    std::vector<std::string> chain;
    for (const AutoPatchEntry& e : patch.GetChain())
        chain.push_back(e.strVerFrom + ">" + e.strVerTo);
    EXPECT_EQ(chain, c.chain);
    // GetNowVersion returns VersionNow from the list, even when the chain stops short of it.
    EXPECT_EQ(patch.GetNowVersion(), c.nowVersion);
    EXPECT_TRUE(LogHas(std::string("GameVersion Mate LocalVersion = ") + c.installed + " "));
    if (!patch.GetChain().empty()) {
        const AutoPatchEntry& e = patch.GetChain().front();
        const std::string step = e.strVerFrom + "_" + e.strVerTo;
        EXPECT_EQ(e.strPatchUrl1, "http://127.0.0.1:1/p\\AutoPatch\\AutoPatch_" + step);
        EXPECT_EQ(e.strPatchUrl2, "http://127.0.0.1:2/b1\\AutoPatch\\AutoPatch_" + step);
        EXPECT_EQ(e.strPatchUrl3, "http://127.0.0.1:3/b2\\AutoPatch\\AutoPatch_" + step);
    }
}

// Success cases: the chain starts at the installed version and follows VersionFrom links whatever
// the file order. A later section with the same VersionFrom replaces an earlier one, each step is
// used once, missing or empty sections are skipped, and a chain linking nothing still succeeds.
// Failure cases: no sections, no VersionNow, an empty file, or a version holding a slash, a
// backslash, ".." or a drive colon.
const ChainCase kChainCases[] = {
    {"TwoStepsInOrder",
     "[PatchHistory]\nPatchNum=2\nVersionNow=1.2\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n"
     "[Patch_1]\nVersionFrom=1.1\nVersionTo=1.2\n",
     "1.0",
     true,
     {"1.0>1.1", "1.1>1.2"},
     "1.2"},
    {"ListedInReverse",
     "[PatchHistory]\nPatchNum=2\nVersionNow=1.2\n[Patch_0]\nVersionFrom=1.1\nVersionTo=1.2\n"
     "[Patch_1]\nVersionFrom=1.0\nVersionTo=1.1\n",
     "1.0",
     true,
     {"1.0>1.1", "1.1>1.2"},
     "1.2"},
    {"ChainNeedNotReachVersionNow",
     "[PatchHistory]\nPatchNum=1\nVersionNow=1.2\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n",
     "1.0",
     true,
     {"1.0>1.1"},
     "1.2"},
    {"RepeatedVersionFromLaterWins",
     "[PatchHistory]\nPatchNum=2\nVersionNow=1.2\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n"
     "[Patch_1]\nVersionFrom=1.0\nVersionTo=1.2\n",
     "1.0",
     true,
     {"1.0>1.2"},
     "1.2"},
    {"CycleUsesEachStepOnce",
     "[PatchHistory]\nPatchNum=2\nVersionNow=1.1\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n"
     "[Patch_1]\nVersionFrom=1.1\nVersionTo=1.0\n",
     "1.0",
     true,
     {"1.0>1.1", "1.1>1.0"},
     "1.1"},
    {"MissingSectionIsSkipped",
     "[PatchHistory]\nPatchNum=3\nVersionNow=1.2\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n"
     "[Patch_2]\nVersionFrom=1.1\nVersionTo=1.2\n",
     "1.0",
     true,
     {"1.0>1.1", "1.1>1.2"},
     "1.2"},
    // Only the sections present are looked up, however large the count (this list used to hang
    // the run for hours); names are found in any letter case and with blanks inside the brackets.
    {"CountFarBeyondTheSections",
     "\xEF\xBB\xBF[ patch_0 ]\r\nVersionFrom=1.0\r\nVersionTo=1.1\r\n[PatchHistory]\r\n"
     "PatchNum=2147483647\r\nVersionNow=1.2\r\n[PATCH_12]\r\nVersionFrom=1.1\r\nVersionTo=1.2\r\n",
     "1.0",
     true,
     {"1.0>1.1", "1.1>1.2"},
     "1.2"},
    {"SectionWithEmptyVersionIsSkipped",
     "[PatchHistory]\nPatchNum=2\nVersionNow=1.1\n[Patch_0]\nVersionFrom=1.0\nVersionTo=\n"
     "[Patch_1]\nVersionFrom=1.0\nVersionTo=1.1\n",
     "1.0",
     true,
     {"1.0>1.1"},
     "1.1"},
    {"UnreachableStepsIgnored",
     "[PatchHistory]\nPatchNum=2\nVersionNow=2.1\n[Patch_0]\nVersionFrom=2.0\nVersionTo=2.1\n"
     "[Patch_1]\nVersionFrom=1.0\nVersionTo=1.1\n",
     "1.1",
     true,
     {},
     "2.1"},
    {"VersionsCompareByteForByte",
     "[PatchHistory]\nPatchNum=1\nVersionNow=1.1\n[Patch_0]\nVersionFrom=V1.0\nVersionTo=1.1\n",
     "v1.0",
     true,
     {},
     "1.1"},
    {"NoSections", "[PatchHistory]\nPatchNum=0\nVersionNow=1.2\n", "1.0", false, {}, ""},
    {"NoVersionNow",
     "[PatchHistory]\nPatchNum=1\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n",
     "1.0",
     false,
     {},
     ""},
    {"NoList", "", "1.0", false, {}, ""},
    {"VersionWithBackslash",
     "[PatchHistory]\nPatchNum=1\nVersionNow=1.1\n[Patch_0]\nVersionFrom=1.0\nVersionTo=..\\..\\x\n",
     "1.0",
     false,
     {},
     ""},
    {"VersionWithSlash",
     "[PatchHistory]\nPatchNum=1\nVersionNow=1.1\n[Patch_0]\nVersionFrom=a/b\nVersionTo=1.1\n",
     "1.0",
     false,
     {},
     ""},
    {"VersionDotDot",
     "[PatchHistory]\nPatchNum=1\nVersionNow=1.1\n[Patch_0]\nVersionFrom=1.0\nVersionTo=..\n",
     "1.0",
     false,
     {},
     ""},
    {"VersionWithDrive",
     "[PatchHistory]\nPatchNum=1\nVersionNow=1.1\n[Patch_0]\nVersionFrom=1.0\nVersionTo=C:x\n",
     "1.0",
     false,
     {},
     ""},
};

// Each case is named by its name field, which gtest requires to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lists, PatchChainTest, ::testing::ValuesIn(kChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A list without VersionNow fails, and the condition it failed on is logged.
TEST_F(LayoutTest, ChainListFailureLogsItsLine) {
    ProcedureGamePatch patch;
    patch.Initialize(nullptr, "none.ini", nullptr);
    TestDir::Write(Launcher("temp_patch/AutoPatch.ini"), "[PatchHistory]\nPatchNum=1\n");
    EXPECT_FALSE(patch.ParseAllPatchList());
    EXPECT_TRUE(
        LogHas("FILE=Procedure\\ProcedureGamePatch,LINE=95 ,patchCount <= 0 || m_strNowVersion.empty()"));
}

} // namespace
