#pragma once
// Fixtures for the patch applier tests, made with real tools: zip archives by libzip, LZMA
// blocks by the LZMA SDK encoder, deltas by the xdelta3 program.
#include "TestDir.h"
#include "patch/KtChecksum.h"
#include "patch/PatchMessages.h"
#include "platform/MessageTarget.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kttest {

using Entries = std::vector<std::pair<std::string, std::string>>; // zip entry name, data

// Whole file, "" when it cannot be read (fast enough for files of tens of MiB).
std::string ReadFile(const std::string& path);
// MD5 hex (upper case) of a byte string.
std::string Md5Of(const std::string& data);
// Deterministic bytes; compressible when text is set (a few repeating words), else noisy.
std::string MakeBytes(size_t size, uint32_t seed, bool text = true);
// "LZMA" block sequence of data, blockSize bytes of input per block.
std::string LzmaPack(const std::string& data, size_t blockSize);
// A zip archive with the entries in the given order (deflated).
void MakeZip(const std::string& path, const Entries& entries);
// Bare VCDIFF delta from source to target, made by the xdelta3 program.
std::string XdeltaEncode(const std::string& source, const std::string& target, const std::string& scratchDir);
// Every regular file below root, by '/'-joined relative path, with its bytes; skipping the
// top-level names in exclude.
std::map<std::string, std::string> ReadTree(const std::string& root,
                                            const std::vector<std::string>& exclude = {});

// One file record of a patch information file.
struct FileRecord {
    std::string path;
    int type = 1;
    std::string md5Check;
    std::string srcMd5;
};
// One package: its zip entries and its records.
struct PackageSpec {
    std::string name;
    Entries entries;
    std::vector<FileRecord> records;
    std::string md5Override; // when set, written instead of the true MD5
};
// The patch information text for the packages (zips must exist already for size and MD5).
std::string PatchInfoText(const std::string& oldVersion, const std::string& newVersion,
                          const std::vector<PackageSpec>& packages, const std::string& packageDir);
// A version file list naming only its version.
std::string GameInfoText(const std::string& version);

// Renders recorded messages: "msg w l", with the text for 17679/17687 and the counts for
// 17673/17685 in place of the pointer.
std::vector<std::string> Render(const RecordingMessageTarget& target);
RecordingMessageTarget::Decoder PatchDecoder();

// Layout of one run: <tmp>/game is the game root ("..\" of the launcher), <tmp>/game/launcher
// the working directory, <tmp>/private_tmp the private temporary folder.
class PatchFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string LogText() const { return TestDir::Read(m_strLauncher + "/Launch.log"); }
    bool LogHas(const std::string& line) const { return LogText().find(line) != std::string::npos; }
    // Writes the packages and the (optionally scrambled) patch information file into
    // launcher/temp_patch/AutoPatch_<old>_<new>.
    void WriteStep(const std::string& oldVersion, const std::string& newVersion,
                   const std::vector<PackageSpec>& packages, bool scramble = false);
    std::string StepDir() const { return m_strLauncher + "/" + m_strStepRel; }

    TestDir m_dir;
    std::string m_strGame;
    std::string m_strLauncher;
    std::string m_strStepRel; // '/'-joined, relative to the launcher directory
    std::string m_strStepDir; // as handed to the applier, '\'-joined
    std::string m_strInfoName;
    std::filesystem::path m_oldCwd;
};

} // namespace kttest
