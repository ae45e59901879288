// Entry containers of a patch package, taken apart by KtPatchUser: an optional "LZMA" block
// sequence outside, and inside it the 5-byte prefixes "KTCP", "KTXD", "KTRS" (each + 00).
#include "patch/KtPatchUser.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/LzmaBlock.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kSource = "KtPatchUser";
constexpr size_t kLzmaHeaderSize = 12;
constexpr uint32_t kLzmaMinBlock = 17;

uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Closes both ends; a failing close of the output means its buffered tail was lost.
bool CloseBoth(FILE* in, FILE* out) {
    if (in)
        std::fclose(in);
    return !out || std::fclose(out) == 0;
}

// Removes one prefix where the remaining bytes begin with it.
bool SkipPrefix(const unsigned char*& data, size_t& size, const char (&prefix)[5]) {
    if (size < 5 || std::memcmp(data, prefix, 4) != 0 || data[4] != 0)
        return false;
    data += 5;
    size -= 5;
    return true;
}

} // namespace

bool KtPatchUser::CheckIsLzma(const std::string& path) {
    WriteLog("Start CheckIsLzma");
    FILE* in = std::fopen(platform::ToFsPath(path).c_str(), "rb");
    // POSIX opens a directory for reading; like a file that cannot be opened, it is no entry.
    struct stat st {};
    if (in && (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(in);
        in = nullptr;
    }
    if (!in) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, CheckIsLzma error  Path =%s", kSource, 576, path.c_str());
        return false;
    }
    unsigned char header[kLzmaHeaderSize];
    if (std::fread(header, 1, sizeof header, in) < sizeof header) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, file read error  Path =%s", kSource, 592, path.c_str());
        std::fclose(in);
        return false;
    }
    std::fclose(in);
    return std::memcmp(header, "LZMA", 4) == 0;
}

bool KtPatchUser::DoUnLzma(const std::string& recordPath) {
    WriteLog("Start DoUnLzma");
    if (recordPath.empty()) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error,DoUnLzma error  Path =%s", kSource, 612,
                 recordPath.c_str());
        return false;
    }
    const std::string inputPath = UnzipPath(recordPath);
    const std::string outputPath = JoinPath(kScratchDir, recordPath);

    FILE* in = std::fopen(platform::ToFsPath(inputPath).c_str(), "rb");
    if (!in)
        return false;
    EnsureDirectory(outputPath, true);
    FILE* out = std::fopen(platform::ToFsPath(outputPath).c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }

    // 64-bit positions: an entry of 2 GiB or more is walked like any other.
    const int64_t length = GetFileLength(inputPath);
    if (length < 0) {
        CloseBoth(in, out);
        return false;
    }
    std::vector<unsigned char> block;
    int64_t pos = 0;
    while (pos != length) {
        unsigned char header[kLzmaHeaderSize];
        if (std::fread(header, 1, sizeof header, in) < sizeof header)
            break;
        const uint32_t blockLength = ReadLe32(header + 8);
        // A block that is no block, or claims more than the file holds, ends the walk.
        if (std::memcmp(header, "LZMA", 4) != 0 || blockLength < kLzmaMinBlock ||
            static_cast<int64_t>(blockLength) > length - pos)
            break;
        try {
            block.resize(blockLength);
        } catch (const std::exception&) {
            break;
        }
        std::memcpy(block.data(), header, sizeof header);
        const size_t rest = blockLength - sizeof header;
        if (std::fread(block.data() + sizeof header, 1, rest, in) < rest)
            break;

        const uint8_t* data = nullptr;
        size_t dataLength = 0;
        bool decoded = false;
        try {
            decoded = LzmaDecodeBlock(block.data(), blockLength, &data, &dataLength);
        } catch (const std::exception&) {
            decoded = false;
        }
        if (!decoded)
            break;
        if (dataLength > 0 && std::fwrite(data, 1, dataLength, out) != dataLength)
            break;
        pos += blockLength;
    }
    bool walked = pos == length;
    if (!CloseBoth(in, out))
        walked = false;
    if (!walked)
        return false;

    if (!RemoveFile(inputPath))
        return false;
    return CopyFileOver(outputPath, inputPath);
}

bool KtPatchUser::DoAnalysisFile(const std::string& source, const std::string& target) {
    WriteLog("Start DoAnalysisFile");
    if (source.empty() || target.empty() || !FileExists(source))
        return false;
    m_bUserXdel = false;

    FILE* in = std::fopen(platform::ToFsPath(source).c_str(), "rb");
    if (!in)
        return false;
    EnsureDirectory(target, true);
    FILE* out = std::fopen(platform::ToFsPath(target).c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }

    int64_t remaining = GetFileLength(source);
    if (remaining < 0) {
        CloseBoth(in, out);
        return false;
    }
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(static_cast<size_t>(std::min<int64_t>(remaining, kChunkSize)));
    } catch (const std::exception&) {
        CloseBoth(in, out);
        return false;
    }

    // The prefixes belong to the start of the entry only: a later chunk that happens to begin
    // with the same bytes is payload and stays whole.
    bool atEntryStart = true;
    while (remaining > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(remaining, kChunkSize));
        if (std::fread(buffer.data(), 1, n, in) < n) {
            CloseBoth(in, out);
            return false;
        }
        const unsigned char* data = buffer.data();
        size_t size = n;
        if (atEntryStart) {
            SkipPrefix(data, size, "KTCP");
            if (SkipPrefix(data, size, "KTXD"))
                m_bUserXdel = true;
            SkipPrefix(data, size, "KTRS");
            atEntryStart = false;
        }
        if (size > 0 && std::fwrite(data, 1, size, out) != size) {
            CloseBoth(in, out);
            return false;
        }
        remaining -= static_cast<int64_t>(n);
    }
    return CloseBoth(in, out);
}
