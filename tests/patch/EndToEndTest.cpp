// One patch step made outside the applier (libzip archives, LZMA SDK blocks, an xdelta3
// delta, a scrambled patch information file) turns a copy of release 1.0 into release 1.1.
#include "PatchTestSupport.h"
#include "patch/KtPatchUser.h"

#include <filesystem>

using namespace kttest;
namespace fs = std::filesystem;

namespace {

const std::string kKTCP("KTCP\0", 5);
const std::string kKTXD("KTXD\0", 5);
const std::string kKTRS("KTRS\0", 5);

using Tree = std::map<std::string, std::string>;

void WriteTree(const std::string& root, const Tree& tree) {
    for (const auto& [rel, data] : tree)
        TestDir::Write(root + "/" + rel, data);
}

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

class EndToEndTest : public PatchFixture {};

TEST_F(EndToEndTest, PatchStepTurnsRelease10IntoRelease11ByteForByte) {
    // Release 1.0.
    Tree r10;
    r10["GameInfo.ini"] = GameInfoText("1.0");
    r10["client/vortanis.exe"] = MakeBytes(600000, 31, false);
    r10["client/data/level1.bin"] = MakeBytes(2 * 1024 * 1024, 32);
    r10["client/data/big.pak"] = MakeBytes(11 * 1024 * 1024, 33);
    r10["client/old.txt"] = "dropped in 1.1";
    r10["client/keep.txt"] = "unchanged";

    // Release 1.1.
    Tree r11 = r10;
    r11["GameInfo.ini"] = GameInfoText("1.1");
    r11["client/vortanis.exe"].replace(1000, 4096, MakeBytes(4096, 34, false));
    r11["client/vortanis.exe"] += "v1.1 trailer";
    r11["client/data/level1.bin"].insert(300000, "inserted section of level one\n");
    r11["client/data/big.pak"] = MakeBytes(11 * 1024 * 1024 + 777, 35);
    r11.erase("client/old.txt");
    r11["client/shaders/new_shader.bin"] = MakeBytes(3 * 1024 * 1024, 36);
    r11["client/readme.txt"] = "new in 1.1\n";

    const std::string rel10 = m_dir / "release_1.0";
    const std::string rel11 = m_dir / "release_1.1";
    WriteTree(rel10, r10);
    WriteTree(rel11, r11);
    WriteTree(m_strGame, r10); // the installed copy of 1.0
    fs::create_directories(m_dir / "scratch");
    const std::string scratch = m_dir / "scratch";

    const auto deltaOf = [&](const std::string& rel) { return XdeltaEncode(r10[rel], r11[rel], scratch); };
    const auto record = [&](const std::string& rel, int type, bool delta) {
        return FileRecord{Backslashed(rel), type, type == 3 ? "" : Md5Of(r11[rel]),
                          delta ? Md5Of(r10[rel]) : ""};
    };

    // Package 0: new files. A two-block LZMA entry holding a whole file, and a bare entry.
    PackageSpec p0;
    p0.name = "patch_1.0_1.1_0.zip";
    const std::string shaderEntry = LzmaPack(kKTRS + r11["client/shaders/new_shader.bin"], 2 * 1024 * 1024);
    p0.entries = {{"client\\shaders\\new_shader.bin", shaderEntry},
                  {"client/readme.txt", r11["client/readme.txt"]}};
    p0.records = {record("client/shaders/new_shader.bin", 1, false), record("client/readme.txt", 1, false)};

    // Package 1: changed files. Deltas from the xdelta3 program, one LZMA-packed and one bare,
    // and a whole file larger than one 10 MiB chunk.
    PackageSpec p1;
    p1.name = "patch_1.0_1.1_1.zip";
    p1.entries = {{"client\\vortanis.exe", LzmaPack(kKTXD + deltaOf("client/vortanis.exe"), 1 << 20)},
                  {"client\\data\\level1.bin", kKTXD + deltaOf("client/data/level1.bin")},
                  {"client\\data\\big.pak", kKTRS + r11["client/data/big.pak"]}};
    p1.records = {record("client/vortanis.exe", 2, true), record("client/data/level1.bin", 2, true),
                  record("client/data/big.pak", 2, false)};

    // Package 2: the removal, and the new version list as a whole file behind two prefixes.
    PackageSpec p2;
    p2.name = "patch_1.0_1.1_2.zip";
    p2.entries = {{"GameInfo.ini", LzmaPack(kKTCP + kKTRS + r11["GameInfo.ini"], 1 << 20)}};
    p2.records = {record("client/old.txt", 3, false), record("GameInfo.ini", 2, false)};

    ASSERT_EQ(shaderEntry.substr(0, 4), "LZMA");
    WriteStep("1.0", "1.1", {p0, p1, p2}, true);

    KtPatchUser user(nullptr);
    user.SetPatchInfo(m_strInfoName, m_strStepDir);
    user.m_strGameDir = "..\\";
    ASSERT_EQ(user.UpdatePatchFile(), CP_USER_SUCCESS) << LogText();
    EXPECT_EQ(user.m_nFileCount, 7);
    EXPECT_EQ(user.m_nNewCount, 2);
    EXPECT_EQ(user.m_nChangeCount, 4);
    EXPECT_EQ(user.m_nDeleteCount, 1);

    const Tree game = ReadTree(m_strGame, {"launcher"});
    ASSERT_EQ(game.size(), r11.size());
    for (const auto& [rel, data] : r11) {
        auto it = game.find(rel);
        ASSERT_NE(it, game.end()) << rel;
        EXPECT_TRUE(it->second == data) << rel << " differs";
    }
    EXPECT_TRUE(ReadTree(rel11) == game);
    EXPECT_FALSE(fs::exists(m_strLauncher + "/TempUpdata"));
    EXPECT_FALSE(fs::exists(StepDir()));
    EXPECT_FALSE(fs::exists(m_dir / "private_tmp/GameInfo.ini.UnCypt"));
}

} // namespace
