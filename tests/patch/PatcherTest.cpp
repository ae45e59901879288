// The delta patcher against the real xdelta3 program.
#include "PatchTestSupport.h"
#include "patch/KtPatcher_xdelta.h"
#include "platform/Process.h"

#include <filesystem>

using namespace kttest;
namespace fs = std::filesystem;

namespace {

// Fixture holding one patcher object; LogText reads Launch.log from the test folder, where failing
// patcher calls leave their error lines.
class PatcherTest : public ::testing::Test {
  protected:
    std::string LogText() const { return TestDir::Read(m_dir / "Launch.log"); }
    TestDir m_dir{true};
    KtPatcher_xdelta m_patcher;
};

// The patcher reports type 2, and GetXdeltaPatcher hands out one shared, non-null instance of that
// same type on every call.
TEST_F(PatcherTest, TypeAndSharedInstance) {
    EXPECT_EQ(m_patcher.GetType(), 2);
    ASSERT_NE(GetXdeltaPatcher(), nullptr);
    EXPECT_EQ(GetXdeltaPatcher(), GetXdeltaPatcher());
    EXPECT_EQ(GetXdeltaPatcher()->GetType(), 2);
}

// Both builders produce the whole xdelta3 command line, with -e or -d chosen by direction, in the
// order source, target or delta, output. Each backslash becomes a slash, so a\src is passed as
// a/src.
TEST_F(PatcherTest, ArgumentVectorsAreExactAndPathsReachTheFileSystemAsSlashes) {
    EXPECT_EQ(KtPatcher_xdelta::EncodeArguments("a\\src", "b\\tgt", "c\\out"),
              (std::vector<std::string>{"xdelta3", "-v", "-e", "-s", "a/src", "b/tgt", "c/out"}));
    EXPECT_EQ(KtPatcher_xdelta::DecodeArguments("..\\client\\x.dll", "TempUpdata\\x.dll",
                                                "TempUpdata\\Unzip\\x.dll"),
              (std::vector<std::string>{"xdelta3", "-v", "-d", "-s", "../client/x.dll", "TempUpdata/x.dll",
                                        "TempUpdata/Unzip/x.dll"}));
    // A file name that looks like an option is still a file name.
    EXPECT_EQ(KtPatcher_xdelta::DecodeArguments("-f", "d", "o")[4], "./-f");
}

// MakeDelta's output is the five-byte KTXD\0 marker followed by exactly what xdelta3 writes on its
// own. ApplyDelta is given the bare delta without the marker.
TEST_F(PatcherTest, MakeDeltaWritesPrefixPlusTheEncodersDeltaAndApplyRestoresTarget) {
    const std::string source = MakeBytes(300000, 1);
    std::string target = source;
    // Swaps 50 bytes at offset 1000 for 70 new ones and appends four more. The target is therefore
    // 300000 + 20 + 4 = 300024 bytes and differs from the source in two places.
    target.replace(1000, 50, MakeBytes(70, 2, false));
    target += "tail";
    TestDir::Write(m_dir / "src.bin", source);
    TestDir::Write(m_dir / "tgt.bin", target);

    // Relative names resolve inside the test folder, the same folder the hand-run encoder below
    // writes into.
    ASSERT_EQ(m_patcher.MakeDelta("src.bin", "tgt.bin", "out.ktxd"), 0);
    const std::string entry = TestDir::Read(m_dir / "out.ktxd");
    ASSERT_GT(entry.size(), 5u);
    EXPECT_EQ(entry.substr(0, 5), std::string("KTXD\0", 5));

    // The same encoder run by hand (the program writes the same delta for the same inputs).
    std::string output;
    ASSERT_EQ(platform::RunProcessCapture({"xdelta3", "-v", "-e", "-s", "src.bin", "tgt.bin", "plain.vcdiff"},
                                          60000, output),
              0);
    const std::string plain = TestDir::Read(m_dir / "plain.vcdiff");
    // The entry is the plain delta plus the 5-byte prefix, and the bytes after the prefix must
    // match exactly, so the patcher adds nothing else.
    EXPECT_EQ(entry.size(), plain.size() + 5);
    EXPECT_EQ(entry.substr(5), plain);

    // The prefix is cut off first, since ApplyDelta is handed a plain VCDIFF stream here.
    TestDir::Write(m_dir / "bare.vcdiff", entry.substr(5));
    ASSERT_EQ(m_patcher.ApplyDelta("src.bin", "bare.vcdiff", "result.bin"), 0);
    EXPECT_EQ(TestDir::Read(m_dir / "result.bin"), target);
}

// An existing output file is overwritten by the patched result, not kept or appended to.
TEST_F(PatcherTest, ApplyDeltaReplacesAStaleOutput) {
    const std::string source = MakeBytes(5000, 3);
    const std::string target = source + "more";
    TestDir::Write(m_dir / "delta", XdeltaEncode(source, target, m_dir.Path()));
    TestDir::Write(m_dir / "src", source);
    TestDir::Write(m_dir / "out", "stale bytes that must go");
    ASSERT_EQ(m_patcher.ApplyDelta("src", "delta", "out"), 0);
    EXPECT_EQ(TestDir::Read(m_dir / "out"), target);
}

// A delta that is not VCDIFF and a delta file that does not exist both make ApplyDelta return 2.
// The program's exit code 1 is recorded in Launch.log.
TEST_F(PatcherTest, ApplyDeltaFailuresReturnTwoWithTheProgramsCode) {
    TestDir::Write(m_dir / "src", MakeBytes(5000, 4));
    TestDir::Write(m_dir / "garbage", "this is no VCDIFF delta at all");
    EXPECT_EQ(m_patcher.ApplyDelta("src", "garbage", "out"), 2);
    EXPECT_EQ(m_patcher.ApplyDelta("src", "missing-delta", "out2"), 2);
    EXPECT_NE(LogText().find("FILE =KtPatcher_xdelta, Line =122,xdelta Fail ErrorCode = 1"),
              std::string::npos)
        << LogText();
}

TEST_F(PatcherTest, ApplyDeltaWithTheWrongSourceFails) {
    const std::string source = MakeBytes(200000, 5);
    // The target drops the first 100 source bytes and adds one, giving 199901 bytes. Almost all of
    // the delta is therefore copies from the source.
    const std::string target = source.substr(100) + "x";
    TestDir::Write(m_dir / "delta", XdeltaEncode(source, target, m_dir.Path()));
    TestDir::Write(m_dir / "other", MakeBytes(200000, 6, false));
    // xdelta3 checks its window checksums, so a different source is noticed.
    EXPECT_EQ(m_patcher.ApplyDelta("other", "delta", "out"), 2);
}

// With an existing output, MakeDelta returns 2, leaves that file's content as it was and logs the
// encoder's exit code 1.
TEST_F(PatcherTest, MakeDeltaRefusesAnExistingOutput) {
    TestDir::Write(m_dir / "a", "alpha");
    TestDir::Write(m_dir / "b", "alphabet");
    TestDir::Write(m_dir / "out", "already here");
    EXPECT_EQ(m_patcher.MakeDelta("a", "b", "out"), 2);
    EXPECT_EQ(TestDir::Read(m_dir / "out"), "already here");
    EXPECT_NE(LogText().find("FILE =KtPatcher_xdelta, Line =49,xdelta Fail ErrorCode = 1"),
              std::string::npos);
}

// Any empty path makes MakeDelta return 3 before xdelta3 runs, and no output file appears in the
// working folder.
TEST_F(PatcherTest, MakeDeltaWithAnEmptyPathRunsNothing) {
    TestDir::Write(m_dir / "a", "alpha");
    EXPECT_EQ(m_patcher.MakeDelta("a", "", "out"), 3);
    EXPECT_EQ(m_patcher.MakeDelta("", "a", "out"), 3);
    EXPECT_EQ(m_patcher.MakeDelta("a", "a", ""), 3);
    EXPECT_FALSE(fs::exists("out"));
}

} // namespace
