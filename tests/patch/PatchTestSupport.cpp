/*
 * Builds the inputs that the patch applier tests feed in, and reads back what the applier leaves
 * behind. Helpers make deterministic bytes, LZMA block sequences with the LZMA SDK encoder,
 * deflated zips with libzip, and deltas by running xdelta3. PatchInfoText joins packages and
 * records into patch information text; it reads each zip for its size and MD5, so the zips are
 * written first, as WriteStep does. PatchFixture lays out a game root with a launcher folder,
 * makes that folder the working directory and points KT_TEMP_DIR at a private folder; TearDown
 * restores both. Render and PatchDecoder turn recorded messages into strings that tests compare.
 */
#include "PatchTestSupport.h"

#include "patch/KtScrambledFile.h"
#include "platform/Process.h"

#include <cstring>
#include <zip.h>

extern "C" {
#include <lzma/LzmaEnc.h>
}

namespace fs = std::filesystem;

namespace kttest {

namespace {

// The LZMA SDK's allocator interface, backed by plain malloc and free; the context pointer is
// ignored.
void* SzAlloc(void*, size_t size) {
    return std::malloc(size);
}
void SzFree(void*, void* address) {
    std::free(address);
}
ISzAlloc g_szAlloc = {SzAlloc, SzFree};

// Least significant byte first, the order the block headers use: 0x11223344 becomes 44 33 22 11.
void AppendLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

// Reads in 64 KiB pieces until fread returns 0. A file that cannot be opened gives "", the same as
// an empty file.
std::string ReadFile(const std::string& path) {
    std::string data;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return data;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        data.append(chunk, n);
    std::fclose(in);
    return data;
}

std::string Md5Of(const std::string& data) {
    // Empty input returns a fixed constant without calling the checksum object.
    if (data.empty())
        return "D41D8CD98F00B204E9800998ECF8427E";
    std::string hex;
    GetMd5Checksum()->BufferToHex(reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()), hex);
    return hex;
}

// The same size and seed give the same bytes on every run. Noise takes the top byte of each linear
// congruential step. Text appends words picked from the state's upper bits, adds a number below
// 1000 when bits 8 to 10 are zero, and is cut to size, so the last word may be partial.
std::string MakeBytes(size_t size, uint32_t seed, bool text) {
    static const char* const kWords[] = {"vortanis ", "client ", "shader ", "asset\n", "texture ", "bundle "};
    // Seed 0 still starts the state at 1.
    uint32_t state = seed * 2654435761u + 1;
    if (!text) {
        std::string noise(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            state = state * 214013u + 2531011u;
            noise[i] = static_cast<char>(state >> 24);
        }
        return noise;
    }
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        state = state * 214013u + 2531011u;
        out += kWords[(state >> 16) % 6];
        if (((state >> 8) & 7) == 0)
            out += std::to_string(state % 1000);
    }
    out.resize(size);
    return out;
}

std::string LzmaPack(const std::string& data, size_t blockSize) {
    std::string out;
    // Empty data gives an empty string. 200000 bytes at 120000 per block give two blocks, each
    // framed as "LZMA", input size, 17 + packed size, 5 props bytes and the packed data; the 17 is
    // 4 + 4 + 4 + 5.
    for (size_t pos = 0; pos < data.size(); pos += blockSize) {
        const size_t n = std::min(blockSize, data.size() - pos);
        CLzmaEncProps props;
        LzmaEncProps_Init(&props);
        props.level = 1;
        props.dictSize = 1u << 20;
        // n + n/2 + 1024 leaves room for input that grows instead of shrinking, such as the noisy
        // bytes; packedSize comes back as the count of bytes used.
        std::vector<unsigned char> packed(n + n / 2 + 1024);
        SizeT packedSize = packed.size();
        unsigned char encodedProps[5];
        SizeT propsSize = sizeof encodedProps;
        // writeEndMark is 0, so the stream has no end marker, and the input size stored in the
        // header marks where the data ends.
        SRes res = LzmaEncode(packed.data(), &packedSize, reinterpret_cast<const Byte*>(data.data() + pos), n,
                              &props, encodedProps, &propsSize, 0, nullptr, &g_szAlloc, &g_szAlloc);
        // EXPECT, not ASSERT, so the helper still returns a string; the failure is recorded.
        EXPECT_EQ(res, SZ_OK);
        EXPECT_EQ(propsSize, 5u);
        out += "LZMA";
        AppendLe32(out, static_cast<uint32_t>(n));
        AppendLe32(out, static_cast<uint32_t>(17 + packedSize));
        out.append(reinterpret_cast<const char*>(encodedProps), 5);
        out.append(reinterpret_cast<const char*>(packed.data()), packedSize);
    }
    return out;
}

// Creates the parent folders and truncates any archive already at path. Entry names are passed as
// given, so names with backslashes or ".." reach the archive unchanged.
void MakeZip(const std::string& path, const Entries& entries) {
    fs::create_directories(fs::path(path).parent_path());
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr) << "zip_open " << path;
    for (const auto& [name, data] : entries) {
        // With freep 0, libzip neither copies nor frees the buffer and reads it at zip_close, so
        // entries must stay alive until then.
        zip_source_t* source = zip_source_buffer(za, data.data(), data.size(), 0);
        ASSERT_NE(source, nullptr);
        zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(za);
        // Fast deflate: the tests need real deflated entries, not the smallest ones.
        ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1), 0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

std::string XdeltaEncode(const std::string& source, const std::string& target,
                         const std::string& scratchDir) {
    // The file names are fixed, so calls sharing one scratchDir must not run at the same time.
    // Removing the old delta first means a failed run returns "" instead of a stale delta.
    const std::string src = scratchDir + "/xd_source";
    const std::string tgt = scratchDir + "/xd_target";
    const std::string out = scratchDir + "/xd_delta";
    TestDir::Write(src, source);
    TestDir::Write(tgt, target);
    std::error_code ec;
    fs::remove(out, ec);
    std::string output;
    int rc = platform::RunProcessCapture({"xdelta3", "-e", "-s", src, tgt, out}, 120000, output);
    EXPECT_EQ(rc, 0) << output;
    std::string delta = ReadFile(out);
    fs::remove(src, ec);
    fs::remove(tgt, ec);
    fs::remove(out, ec);
    return delta;
}

// exclude is matched only against the first path component, and an excluded folder is not
// descended into. Only regular files are read, so empty folders leave no entry.
std::map<std::string, std::string> ReadTree(const std::string& root,
                                            const std::vector<std::string>& exclude) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        std::string top = rel.substr(0, rel.find('/'));
        if (std::find(exclude.begin(), exclude.end(), top) != exclude.end()) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            tree[rel] = ReadFile(it->path().string());
    }
    return tree;
}

// Writes [PatchVersion], then [Packages] with one "PackageN=name,records,size,md5" line each, then
// one [PackageN] section of File lines. A missing zip gets size 0 and, without an override, the
// constant Md5Of returns for empty input.
std::string PatchInfoText(const std::string& oldVersion, const std::string& newVersion,
                          const std::vector<PackageSpec>& packages, const std::string& packageDir) {
    std::string text = "[PatchVersion]\nVersionOld=" + oldVersion + "\nVersionNew=" + newVersion + "\n";
    text += "[Packages]\nPackageNum=" + std::to_string(packages.size()) + "\n";
    for (size_t i = 0; i < packages.size(); ++i) {
        const PackageSpec& p = packages[i];
        const std::string zipPath = packageDir + "/" + p.name;
        std::string md5 = p.md5Override;
        std::error_code ec;
        uintmax_t size = fs::file_size(zipPath, ec);
        if (ec)
            size = 0;
        if (md5.empty())
            md5 = Md5Of(ReadFile(zipPath));
        text += "Package" + std::to_string(i) + "=" + p.name + "," + std::to_string(p.records.size()) + "," +
                std::to_string(size) + "," + md5 + "\n";
    }
    for (size_t i = 0; i < packages.size(); ++i) {
        text += "[Package" + std::to_string(i) + "]\n";
        const auto& records = packages[i].records;
        for (size_t j = 0; j < records.size(); ++j) {
            const FileRecord& r = records[j];
            text += "File" + std::to_string(j) + "=" + r.path + "," + std::to_string(r.type) + ",0";
            // The check field is written when either MD5 is set, with "-" for an empty check so
            // that srcMd5 stays in the fifth field; a removal with neither MD5 gives "path,3,0".
            if (!r.md5Check.empty() || !r.srcMd5.empty())
                text += "," + (r.md5Check.empty() ? "-" : r.md5Check);
            if (!r.srcMd5.empty())
                text += "," + r.srcMd5;
            text += "\n";
        }
    }
    return text;
}

std::string GameInfoText(const std::string& version) {
    return "[Version]\nVersion=" + version + "\n[FileList]\nFileCount=0\n";
}

// Name messages read lParam as a C string and count messages as four int32 values; any other
// message returns "", so Render prints its lParam as a number.
RecordingMessageTarget::Decoder PatchDecoder() {
    return [](uint32_t msg, uintptr_t, intptr_t lParam) -> std::string {
        if (msg == NM_PATCH_FILE_NAME || msg == NM_INSTALL_UNZIP_PAGE_NAME)
            return "'" + std::string(reinterpret_cast<const char*>(lParam)) + "'";
        if (msg == NM_PATCH_FILE_COUNT || msg == NM_INSTALL_UNZIP_COUNT) {
            const int32_t* c = reinterpret_cast<const int32_t*>(lParam);
            return "{" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
                   "," + std::to_string(c[3]) + "}";
        }
        return {};
    };
}

// One "msg wParam x" line per recorded entry, where x is the decoded text or else the numeric
// lParam.
std::vector<std::string> Render(const RecordingMessageTarget& target) {
    std::vector<std::string> out;
    for (const auto& e : target.Entries())
        out.push_back(std::to_string(e.msg) + " " + std::to_string(e.wParam) + " " +
                      (e.text.empty() ? std::to_string(e.lParam) : e.text));
    return out;
}

// The launcher folder becomes the working directory, so the applier's relative paths, "..\\" for
// the game root and temp_patch\\... for steps, resolve inside m_dir. KT_TEMP_DIR is overwritten
// for the whole process.
void PatchFixture::SetUp() {
    ASSERT_FALSE(m_dir.Path().empty());
    m_strGame = m_dir / "game";
    m_strLauncher = m_strGame + "/launcher";
    fs::create_directories(m_strLauncher);
    setenv("KT_TEMP_DIR", (m_dir / "private_tmp").c_str(), 1);
    m_oldCwd = fs::current_path();
    fs::current_path(m_strLauncher);
}

void PatchFixture::TearDown() {
    std::error_code ec;
    // The working directory is restored before the TestDir is destroyed, and errors are ignored
    // through ec.
    fs::current_path(m_oldCwd, ec);
    unsetenv("KT_TEMP_DIR");
}

void PatchFixture::WriteStep(const std::string& oldVersion, const std::string& newVersion,
                             const std::vector<PackageSpec>& packages, bool scramble) {
    // The step folder is kept in two spellings: '/' for the tests' own file access and '\' for the
    // applier.
    m_strStepRel = "temp_patch/AutoPatch_" + oldVersion + "_" + newVersion;
    m_strStepDir = "temp_patch\\AutoPatch_" + oldVersion + "_" + newVersion;
    m_strInfoName = "patchinfo_" + oldVersion + "_" + newVersion + ".ini";
    fs::create_directories(StepDir());
    for (const PackageSpec& p : packages)
        if (!p.entries.empty())
            MakeZip(StepDir() + "/" + p.name, p.entries);
    const std::string text = PatchInfoText(oldVersion, newVersion, packages, StepDir());
    const std::string infoPath = StepDir() + "/" + m_strInfoName;
    if (scramble)
        ASSERT_TRUE(WriteSpecialFile(text, infoPath));
    else
        TestDir::Write(infoPath, text);
}

} // namespace kttest
