// InstallGamePage: install pages unpacked into the game's root directory.
#include "PatchTestSupport.h"
#include "patch/KtPatchUser.h"
#include "patch/KtScrambledFile.h"

#include <filesystem>

using namespace kttest;
namespace fs = std::filesystem;

namespace {

// Installs pages from launcher/temp_game_install/InstallPage_1.0 into the game root through
// InstallGamePage, and captures the messages sent to the owner.
class InstallTest : public PatchFixture {
  protected:
    std::string PageDir() const { return m_strLauncher + "/temp_game_install/InstallPage_1.0"; }
    // Writes the pages that have entries and the install information file listing all of them.
    void WritePages(const std::vector<PackageSpec>& pages, bool scramble = false) {
        // A page with no entries gets no zip, so the information file can list a package that is
        // absent on disk.
        fs::create_directories(PageDir());
        for (const PackageSpec& p : pages)
            if (!p.entries.empty())
                MakeZip(PageDir() + "/" + p.name, p.entries);
        // The old version is empty for an install. Sizes and MD5s are read from the zips just
        // written, so the zips must exist before this call.
        const std::string text = PatchInfoText("", "1.0", pages, PageDir());
        if (scramble)
            ASSERT_TRUE(WriteSpecialFile(text, PageDir() + "/intallinfo_1.0.ini"));
        else
            TestDir::Write(PageDir() + "/intallinfo_1.0.ini", text);
    }
    int Run(MessageTarget* owner) {
        KtPatchUser user(owner);
        // Both paths are backslashed and relative to the launcher folder, which the fixture makes
        // the working directory.
        user.SetInstallPages("temp_game_install\\InstallPage_1.0\\intallinfo_1.0.ini",
                             "temp_game_install\\InstallPage_1.0");
        return user.InstallGamePage();
    }
    std::map<std::string, std::string> GameTree() const { return ReadTree(m_strGame, {"launcher"}); }
};

// Pages unpack in the listed order, so page 1's shared.txt replaces page 0's. Backslashed entry
// names become folders, and the page folder is removed while its parent stays.
TEST_F(InstallTest, UnpacksEveryPageInOrderAndRemovesThePageDirectory) {
    const std::string exe = MakeBytes(30000, 21, false);
    WritePages({{"page0.zip",
                 {{"GameInfo.ini", GameInfoText("1.0")},
                  {"client/vortanis.exe", exe},
                  {"client/empty.cfg", ""},
                  {"client/shared.txt", "from page 0"}},
                 {},
                 ""},
                {"page1.zip", {{"client\\data\\a.bin", "a"}, {"client/shared.txt", "from page 1"}}, {}, ""}},
               true);
    RecordingMessageTarget target(PatchDecoder());
    ASSERT_EQ(Run(&target), CP_USER_SUCCESS) << LogText();

    std::map<std::string, std::string> expected = {{"GameInfo.ini", GameInfoText("1.0")},
                                                   {"client/vortanis.exe", exe},
                                                   {"client/data/a.bin", "a"},
                                                   {"client/shared.txt", "from page 1"}};
    EXPECT_EQ(GameTree(), expected); // the empty entry is not written; page 1 overwrites page 0
    EXPECT_FALSE(fs::exists(PageDir()));
    EXPECT_TRUE(fs::exists(m_strLauncher + "/temp_game_install"));
    EXPECT_TRUE(LogHas("Start Install Game Page"));
    EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=558 ,CP_USER_SUCCESS "));
    // The whole message sequence is compared, so an added, dropped or reordered message fails the
    // test.
    EXPECT_EQ(Render(target),
              (std::vector<std::string>{"17684 0 0", "17685 0 {2,2,0,0}", "17686 0 0", "17692 0 2",
                                        "17687 0 'page0.zip'", "17688 0 1", "17692 1 2",
                                        "17687 0 'page1.zip'", "17688 0 2", "17692 2 2", "17691 0 0"}));
}

// With zero packages the count message carries four zeros, and the run still succeeds and removes
// the page folder.
TEST_F(InstallTest, NoPagesUnpacksNothingAndSucceeds) {
    WritePages({});
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_SUCCESS);
    EXPECT_EQ(Render(target), (std::vector<std::string>{"17684 0 0", "17685 0 {0,0,0,0}", "17686 0 0",
                                                        "17692 0 0", "17691 0 0"}));
    EXPECT_FALSE(fs::exists(PageDir()));
    EXPECT_TRUE(GameTree().empty());
}

TEST_F(InstallTest, MissingSecondPageFailsAfterTheFirstWasUnpacked) {
    // Page 1 has no entries, so it has no zip; md5Override gives it an MD5, since there is no file
    // to hash.
    WritePages({{"page0.zip", {{"one.txt", "1"}}, {}, ""},
                {"page1.zip", {}, {}, "0123456789ABCDEF0123456789ABCDEF"}});
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_FILE_ERROR);
    // Page 0 is already unpacked when page 1 turns out to be missing; the run stops with
    // CP_USER_FILE_ERROR and leaves the page folder in place.
    EXPECT_EQ(TestDir::Read(m_strGame + "/one.txt"), "1");
    EXPECT_EQ(Render(target).back(), "17689 0 2");
    EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=537 ,Unzip Error Packahe not find  Package "
                       "=temp_game_install\\InstallPage_1.0\\page1.zip"));
    EXPECT_TRUE(fs::exists(PageDir() + "/page0.zip"));
}

TEST_F(InstallTest, HostilePageFailsWithoutWritingAnything) {
    // The entry "../../outside.txt" climbs out of the game root. The run fails, and even ok.txt,
    // listed before it, is not written.
    WritePages({{"page0.zip", {{"ok.txt", "fine"}, {"../../outside.txt", "evil"}}, {}, ""}});
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_UNZIP_ERROR);
    EXPECT_EQ(Render(target).back(), "17690 0 8");
    EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=547 ,Unzip Error, UnComPress Error  Path "
                       "=temp_game_install\\InstallPage_1.0\\page0.zip"));
    EXPECT_TRUE(GameTree().empty());
    EXPECT_FALSE(fs::exists(m_dir / "outside.txt"));
    EXPECT_TRUE(fs::exists(PageDir()));
}

TEST_F(InstallTest, PageNameLeavingThePageDirectoryIsRefused) {
    fs::create_directories(m_strLauncher + "/temp_game_install");
    MakeZip(m_strLauncher + "/temp_game_install/elsewhere.zip", {{"planted.txt", "x"}});
    WritePages({{"page0.zip", {{"ok.txt", "fine"}}, {}, ""}});
    std::string text = TestDir::Read(PageDir() + "/intallinfo_1.0.ini");
    // 18 is the length of "Package0=page0.zip". The edit points the package at a real archive one
    // folder up, and the run fails after only two messages.
    text.replace(text.find("Package0=page0.zip"), 18, "Package0=..\\elsewhere.zip");
    TestDir::Write(PageDir() + "/intallinfo_1.0.ini", text);
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_UNZIP_ERROR);
    EXPECT_EQ(Render(target), (std::vector<std::string>{"17684 0 0", "17690 0 8"}));
    EXPECT_TRUE(GameTree().empty());
}

} // namespace
