/*
 * Tests InputPatchInfoFile and InputPatchPackageList, which fill a KtPatchInfo from a patch
 * description file in plain or scrambled form. [PatchVersion] gives the two version strings, and
 * [Packages] gives PackageNum plus one comma-separated PackageN line per package. Section PackageN
 * holds the FileM lines for the package at list position N. The package list reader takes only
 * versions and package lines, while the full reader also builds each package's file records. Both
 * return -1 for an empty path, the full reader also returns -1 for rejected content, and a failing
 * load leaves the record as it was.
 */
#include "LoaderFixture.h"
#include "patch/KtPatchInfo.h"
#include "patch/KtScrambledFile.h"

#include <filesystem>

namespace {

// Package fields are name, file count, size and MD5, with anything after them ignored. File fields
// are path, type, reserved value, MD5 and source MD5. The [data_b.zip] section is a decoy that
// must not be read.
const std::string kTwoPackages = "[PatchVersion]\n"
                                 "VersionOld = 1.0\n"
                                 "VersionNew = 1.1\n"
                                 "[Packages]\n"
                                 "PackageNum = 2\n"
                                 "Package0 = data_a.zip,2,1024,AAAA0000AAAA0000AAAA0000AAAA0000\n"
                                 "Package1 = data_b.zip,1,3000000000,BBBB0000BBBB0000BBBB0000BBBB0000,extra\n"
                                 "[Package0]\n"
                                 "File0 = client\\new.dat,1,0,11111111111111111111111111111111\n"
                                 "File1 = client\\sub\\chg.dat,2,7,22222222222222222222222222222222,"
                                 "33333333333333333333333333333333,ignored\n"
                                 "[Package1]\n"
                                 "File0 = client\\old.dat,3,0\n"
                                 "[data_b.zip]\n"
                                 "File0 = wrong\\section.dat,1,0,FFFF\n";

// withFiles switches between the full reader's result and the package list's result, where file
// vectors stay empty.
void ExpectTwoPackages(const KtPatchInfo& info, bool withFiles) {
    EXPECT_EQ(info.VersionOld, "1.0");
    EXPECT_EQ(info.VersionNew, "1.1");
    ASSERT_EQ(info.m_vecPackages.size(), 2u);
    const PatchPackageInfo& a = info.m_vecPackages[0];
    EXPECT_EQ(a.m_strName, "data_a.zip");
    EXPECT_EQ(a.m_nFileCount, 2);
    EXPECT_EQ(a.m_nSize, 1024);
    EXPECT_EQ(a.m_strMd5, "AAAA0000AAAA0000AAAA0000AAAA0000");
    const PatchPackageInfo& b = info.m_vecPackages[1];
    EXPECT_EQ(b.m_strName, "data_b.zip");
    EXPECT_EQ(b.m_nFileCount, 1);
    EXPECT_EQ(b.m_nSize, 3000000000LL); // packages of more than 2 GiB keep their size
    EXPECT_EQ(b.m_strMd5, "BBBB0000BBBB0000BBBB0000BBBB0000");
    if (!withFiles) {
        EXPECT_TRUE(a.m_vecFiles.empty());
        EXPECT_TRUE(b.m_vecFiles.empty());
        return;
    }
    ASSERT_EQ(a.m_vecFiles.size(), 2u);
    EXPECT_EQ(a.m_vecFiles[0].m_strPath, "client\\new.dat");
    EXPECT_EQ(a.m_vecFiles[0].m_nType, 1);
    EXPECT_EQ(a.m_vecFiles[0].m_nReserved, 0);
    EXPECT_EQ(a.m_vecFiles[0].m_md5Check, "11111111111111111111111111111111");
    // A file line with only four fields leaves the source MD5 empty.
    EXPECT_EQ(a.m_vecFiles[0].m_strSrcMd5, "");
    EXPECT_EQ(a.m_vecFiles[1].m_strPath, "client\\sub\\chg.dat");
    EXPECT_EQ(a.m_vecFiles[1].m_nType, 2);
    EXPECT_EQ(a.m_vecFiles[1].m_nReserved, 7);
    EXPECT_EQ(a.m_vecFiles[1].m_md5Check, "22222222222222222222222222222222");
    EXPECT_EQ(a.m_vecFiles[1].m_strSrcMd5, "33333333333333333333333333333333");
    // Looked up in section Package1 by list position, not in the section named like the package.
    ASSERT_EQ(b.m_vecFiles.size(), 1u);
    EXPECT_EQ(b.m_vecFiles[0].m_strPath, "client\\old.dat");
    EXPECT_EQ(b.m_vecFiles[0].m_nType, 3);
    EXPECT_EQ(b.m_vecFiles[0].m_md5Check, "");
}

// A plain file is read as it is and left unchanged byte for byte.
TEST_F(LoaderTest, PatchInfoPlainFile) {
    const std::string path = m_dir / "patchinfo_1.0_1.1.ini";
    TestDir::Write(path, kTwoPackages);
    KtPatchInfo info;
    EXPECT_EQ(InputPatchInfoFile(info, path), 0);
    ExpectTwoPackages(info, true);
    EXPECT_EQ(TestDir::Read(path), kTwoPackages);

    KtPatchInfo list;
    EXPECT_EQ(InputPatchPackageList(list, path), 0);
    ExpectTwoPackages(list, false);
}

// WriteSpecialFile stores the text scrambled. The first load turns it back into plain text in the
// same place, and the second load reads that plain file.
TEST_F(LoaderTest, PatchInfoScrambledIsRewrittenPlainInPlace) {
    const std::string path = m_dir / "AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini";
    std::filesystem::create_directories(m_dir / "AutoPatch_1.0_1.1");
    ASSERT_TRUE(WriteSpecialFile(kTwoPackages, path));
    KtPatchInfo first;
    EXPECT_EQ(InputPatchInfoFile(first, path), 0);
    ExpectTwoPackages(first, true);
    EXPECT_EQ(TestDir::Read(path), kTwoPackages);
    KtPatchInfo second;
    EXPECT_EQ(InputPatchInfoFile(second, path), 0);
    ExpectTwoPackages(second, true);
}

// Empty fields are dropped before fields are assigned by position. So pkg.zip,,1234,ABCD yields
// pkg.zip, 1234 and ABCD: file count 1234, size 0 parsed from ABCD, and no MD5.
TEST_F(LoaderTest, PatchInfoTokenRules) {
    const std::string path = m_dir / "p.ini";
    TestDir::Write(path, "[PatchVersion]\nVersionOld=a\nVersionNew=b\n"
                         "[Packages]\nPackageNum=3\n"
                         "Package0=pkg.zip,,1234,ABCD\n" // empty field shifts the rest left
                         "Package2=,,,last.zip,,2\n"     // leading commas vanish too
                         "[Package0]\nFile0=x.dat,,2\nFile1=,3,0\n");
    KtPatchInfo info;
    EXPECT_EQ(InputPatchPackageList(info, path), 0);
    ASSERT_EQ(info.m_vecPackages.size(), 3u);
    EXPECT_EQ(info.m_vecPackages[0].m_strName, "pkg.zip");
    EXPECT_EQ(info.m_vecPackages[0].m_nFileCount, 1234);
    EXPECT_EQ(info.m_vecPackages[0].m_nSize, 0);
    EXPECT_EQ(info.m_vecPackages[0].m_strMd5, "");
    // Package1 is missing: an empty package.
    EXPECT_EQ(info.m_vecPackages[1].m_strName, "");
    EXPECT_EQ(info.m_vecPackages[1].m_nFileCount, 0);
    EXPECT_EQ(info.m_vecPackages[1].m_nSize, 0);
    EXPECT_EQ(info.m_vecPackages[1].m_strMd5, "");
    EXPECT_EQ(info.m_vecPackages[2].m_strName, "last.zip");
    EXPECT_EQ(info.m_vecPackages[2].m_nFileCount, 2);

    // The full reader makes one record per counted file even without a matching FileM line.
    // Package 0 gets 1234 records, and package 2, which has no section, gets 2 empty ones.
    KtPatchInfo full;
    EXPECT_EQ(InputPatchInfoFile(full, path), 0);
    ASSERT_EQ(full.m_vecPackages.size(), 3u);
    const auto& files = full.m_vecPackages[0].m_vecFiles;
    ASSERT_EQ(files.size(), 1234u); // missing lines give empty records
    EXPECT_EQ(files[0].m_strPath, "x.dat");
    EXPECT_EQ(files[0].m_nType, 2);
    EXPECT_EQ(files[0].m_nReserved, 0);
    EXPECT_EQ(files[1].m_strPath, "3"); // the empty path field vanished; the type took its place
    EXPECT_EQ(files[1].m_nType, 0);
    EXPECT_EQ(files[2].m_strPath, "");
    EXPECT_EQ(files[2].m_nType, 0);
    EXPECT_EQ(full.m_vecPackages[2].m_vecFiles.size(), 2u);
}

// An empty path returns -1 from both readers without touching the record.
TEST_F(LoaderTest, PatchInfoEmptyPathMissingAndUnreadable) {
    KtPatchInfo info;
    info.VersionOld = "keep";
    EXPECT_EQ(InputPatchInfoFile(info, ""), -1);
    EXPECT_EQ(InputPatchPackageList(info, ""), -1);
    EXPECT_EQ(info.VersionOld, "keep");

    // A missing file cannot be unscrambled: result 0, record untouched.
    EXPECT_EQ(InputPatchInfoFile(info, m_dir / "missing.ini"), 0);
    EXPECT_EQ(info.VersionOld, "keep");
    EXPECT_TRUE(info.m_vecPackages.empty());

    // A scrambled file with a wrong checksum: the same, and the file holds the plain text.
    std::string data;
    ASSERT_TRUE(MakeSpecialFileData(kTwoPackages, data));
    // Flips one bit of the scrambled data so it no longer matches its checksum.
    data[120] ^= 0x20;
    const std::string path = m_dir / "bad.ini";
    TestDir::Write(path, data);
    EXPECT_EQ(InputPatchInfoFile(info, path), 0);
    EXPECT_EQ(info.VersionOld, "keep");
    EXPECT_TRUE(info.m_vecPackages.empty());
    EXPECT_EQ(TestDir::Read(path).size(), kTwoPackages.size());
}

// Loading the same list twice gives four packages: the reader adds to m_vecPackages without
// clearing it first.
TEST_F(LoaderTest, PatchInfoLoadsAppendToTheRecord) {
    const std::string path = m_dir / "p.ini";
    TestDir::Write(path, kTwoPackages);
    KtPatchInfo info;
    ASSERT_EQ(InputPatchPackageList(info, path), 0);
    ASSERT_EQ(InputPatchPackageList(info, path), 0);
    EXPECT_EQ(info.m_vecPackages.size(), 4u);
}

// One key per record: a step of many thousands of files loads whole and in order.
TEST_F(LoaderTest, PatchInfoWithManyRecords) {
    // 20000 File lines, each with path, type, reserved, MD5 and source MD5. The last record checks
    // both order and the MD5 field, M19999.
    const int count = 20000;
    std::string text = "[PatchVersion]\nVersionOld=1.0\nVersionNew=1.1\n[Packages]\nPackageNum=1\n"
                       "Package0=big.zip," +
                       std::to_string(count) + ",1,AB\n[Package0]\n";
    for (int j = 0; j < count; ++j)
        text += "File" + std::to_string(j) + "=client\\data\\f" + std::to_string(j) + ".bin,2,0,M" +
                std::to_string(j) + ",S\n";
    const std::string path = m_dir / "big.ini";
    TestDir::Write(path, text);
    KtPatchInfo info;
    ASSERT_EQ(InputPatchInfoFile(info, path), 0);
    ASSERT_EQ(info.m_vecPackages.size(), 1u);
    const auto& files = info.m_vecPackages[0].m_vecFiles;
    ASSERT_EQ(files.size(), static_cast<size_t>(count));
    EXPECT_EQ(files[0].m_strPath, "client\\data\\f0.bin");
    EXPECT_EQ(files[count - 1].m_strPath, "client\\data\\f" + std::to_string(count - 1) + ".bin");
    EXPECT_EQ(files[count - 1].m_md5Check, "M" + std::to_string(count - 1));
}

// Counts no real file can back are malformed: refused at once instead of building records
// until memory runs out.
TEST_F(LoaderTest, PatchInfoWithImpossibleCountsIsRefused) {
    const std::string path = m_dir / "huge.ini";
    const std::string head = "[PatchVersion]\nVersionOld=1.0\nVersionNew=1.1\n[Packages]\n";
    // Two billion packages, or two packages claiming 600000 files each, make the full reader
    // return -1 before any record is added.
    for (const char* packages : {"PackageNum=2000000000\n",
                                 "PackageNum=2\nPackage0=a.zip,600000,1,AB\nPackage1=b.zip,600000,1,AB\n"}) {
        TestDir::Write(path, head + packages);
        KtPatchInfo info;
        info.VersionOld = "before";
        EXPECT_EQ(InputPatchInfoFile(info, path), -1) << packages;
        EXPECT_EQ(info.VersionOld, "before");
        EXPECT_TRUE(info.m_vecPackages.empty());
    }
    // The package list alone carries file counts as numbers only.
    KtPatchInfo list;
    // path still holds the second text, the two 600000-file packages, because the loop wrote it
    // last.
    EXPECT_EQ(InputPatchPackageList(list, path), 0);
    EXPECT_EQ(list.m_vecPackages.size(), 2u);
}

// A package line and a File0 line for one test; one of the two carries a path that leaves the
// target folder.
struct HostileCase {
    const char* name;
    std::string packageLine;
    std::string fileLine;
};

class PatchInfoHostile : public LoaderTest, public ::testing::WithParamInterface<HostileCase> {};

// Any such path makes the whole load fail with -1. The version set beforehand and the empty
// package list show that nothing was committed.
TEST_P(PatchInfoHostile, RefusedWithRecordUntouched) {
    const HostileCase& c = GetParam();
    const std::string path = m_dir / "hostile.ini";
    TestDir::Write(path,
                   "[PatchVersion]\nVersionOld=1.0\nVersionNew=1.1\n[Packages]\nPackageNum=1\nPackage0=" +
                       c.packageLine + "\n[Package0]\nFile0=" + c.fileLine + "\n");
    KtPatchInfo info;
    info.VersionOld = "before";
    EXPECT_EQ(InputPatchInfoFile(info, path), -1);
    EXPECT_EQ(info.VersionOld, "before");
    EXPECT_TRUE(info.m_vecPackages.empty());
}

// Valid counterparts, used on the side that is not under test in each hostile case.
const std::string kGoodPackage = "good.zip,1,10,AB";
const std::string kGoodFile = "client\\a.dat,1,0,AB";

// Covers parent steps, absolute paths and drive letters in both slash styles, for package names
// and for file paths, plus a bare .. path.
INSTANTIATE_TEST_SUITE_P(
    Paths, PatchInfoHostile,
    ::testing::Values(HostileCase{"PackageParentBackslash", "..\\evil.zip,1,10,AB", kGoodFile},
                      HostileCase{"PackageParentSlash", "sub/../../evil.zip,1,10,AB", kGoodFile},
                      HostileCase{"PackageAbsolute", "/etc/evil.zip,1,10,AB", kGoodFile},
                      HostileCase{"PackageDrive", "C:\\evil.zip,1,10,AB", kGoodFile},
                      HostileCase{"FileParent", kGoodPackage, "client\\..\\..\\evil.dat,1,0,AB"},
                      HostileCase{"FileParentSlash", kGoodPackage, "../evil.dat,3,0"},
                      HostileCase{"FileAbsoluteBackslash", kGoodPackage, "\\evil.dat,2,0,AB,CD"},
                      HostileCase{"FileDriveRelative", kGoodPackage, "d:evil.dat,1,0,AB"},
                      HostileCase{"FileBareParent", kGoodPackage, "..,3,0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same file loads as a package list but fails as a full file. The failed full load leaves in
// place the one package from the earlier list load.
TEST_F(LoaderTest, PatchInfoPackageListIgnoresFileLines) {
    // The install page list has no file lines, so a hostile one there does not matter.
    const std::string path = m_dir / "install.ini";
    TestDir::Write(path, "[PatchVersion]\nVersionOld=\nVersionNew=1.0\n[Packages]\nPackageNum=1\n"
                         "Package0=page0.zip,1,10,AB\n[Package0]\nFile0=..\\x,1,0,AB\n");
    KtPatchInfo info;
    EXPECT_EQ(InputPatchPackageList(info, path), 0);
    ASSERT_EQ(info.m_vecPackages.size(), 1u);
    EXPECT_EQ(info.m_vecPackages[0].m_strName, "page0.zip");
    EXPECT_EQ(InputPatchInfoFile(info, path), -1);
    EXPECT_EQ(info.m_vecPackages.size(), 1u);
}

} // namespace
