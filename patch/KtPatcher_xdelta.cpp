/*
 * Turns a source and target file into a delta by running xdelta3 as a child process, and turns a
 * source and a delta back into a file the same way. MakeDelta then rewrites the delta in place
 * with a five-byte "KTXD" 00 prefix in front. ApplyDelta passes the delta it is given straight to
 * xdelta3. Both go through RunXdelta, which waits for the child and returns its result code.
 * GetXdeltaPatcher hands out one shared instance.
 */
#include "patch/KtPatcher_xdelta.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSource = "KtPatcher_xdelta";

// The child gets plain arguments: a path that began with '-' would be read as an option.
std::string ArgumentPath(const std::string& path) {
    std::string fsPath = platform::ToFsPath(path);
    // A leading dash gets a "./" in front, so "-patch.bin" becomes "./-patch.bin". An empty path
    // stays empty.
    if (!fsPath.empty() && fsPath[0] == '-')
        fsPath = "./" + fsPath;
    return fsPath;
}

// A delta run has no natural time limit (game files may be gigabytes); the wait never gives up.
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// The child's captured output is thrown away. Only its result code matters, and 0 means success.
int RunXdelta(const std::vector<std::string>& argv) {
    std::string output;
    return platform::RunProcessCapture(argv, kNoTimeLimit, output);
}

} // namespace

// -e encodes and -s names the source. The target and the output follow as plain arguments, in that
// order.
std::vector<std::string> KtPatcher_xdelta::EncodeArguments(const std::string& source,
                                                           const std::string& target,
                                                           const std::string& output) {
    return {"xdelta3", "-v", "-e", "-s", ArgumentPath(source), ArgumentPath(target), ArgumentPath(output)};
}

std::vector<std::string> KtPatcher_xdelta::DecodeArguments(const std::string& source,
                                                           const std::string& delta,
                                                           const std::string& output) {
    return {"xdelta3", "-v", "-d", "-s", ArgumentPath(source), ArgumentPath(delta), ArgumentPath(output)};
}

int KtPatcher_xdelta::ApplyDelta(const std::string& source, const std::string& delta,
                                 const std::string& output) {
    // xdelta3 refuses an existing output without -f, so a stale one goes first.
    if (!output.empty())
        ::unlink(platform::ToFsPath(output).c_str());
    // Every nonzero child result becomes KT_PATCHER_RUN_ERROR. The child's own code goes only to
    // the log.
    int ret = RunXdelta(DecodeArguments(source, delta, output));
    if (ret == 0)
        return KT_PATCHER_SUCCESS;
    WriteLog("FILE =%s, Line =%d,xdelta Fail ErrorCode = %d", kSource, 122, ret);
    return KT_PATCHER_RUN_ERROR;
}

int KtPatcher_xdelta::MakeDelta(const std::string& source, const std::string& target,
                                const std::string& output) {
    if (source.empty() || target.empty() || output.empty())
        return KT_PATCHER_EMPTY_PATH;

    int ret = RunXdelta(EncodeArguments(source, target, output));
    if (ret != 0) {
        WriteLog("FILE =%s, Line =%d,xdelta Fail ErrorCode = %d", kSource, 49, ret);
        return KT_PATCHER_RUN_ERROR;
    }

    const std::string fsOutput = platform::ToFsPath(output);
    // A negative length means the delta cannot be measured. It is handled like a file that cannot
    // be opened.
    int64_t size = GetFileLength(output);
    FILE* in = size < 0 ? nullptr : std::fopen(fsOutput.c_str(), "rb");
    if (!in) {
        int err = errno;
        WriteLog("xdelta open file Fail ErrorCode = %d", err);
        WriteLog("FILE =%s, Line =%d,xdelta open file Fail ErrorCode = %d", kSource, 59, err);
        return KT_PATCHER_OPEN_ERROR;
    }
    // The whole delta is held in memory. A size too large to allocate is reported as
    // KT_PATCHER_IO_ERROR with ENOMEM.
    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        std::fclose(in);
        WriteLog("FILE =%s, Line =%d,xdelta Fail fread Fail  ErrorCode = %d", kSource, 69, ENOMEM);
        return KT_PATCHER_IO_ERROR;
    }
    // An empty delta skips fread, so no zero-length read is taken for a failure.
    size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), in);
    if (got < data.size()) {
        int err = errno;
        std::fclose(in);
        WriteLog("FILE =%s, Line =%d,xdelta Fail fread Fail  ErrorCode = %d", kSource, 69, err);
        return KT_PATCHER_IO_ERROR;
    }
    std::fclose(in);

    // The file is reopened for writing, which truncates it, and then the prefix and the old bytes
    // are written back. For example, a 1000-byte delta becomes a 1005-byte file.
    FILE* out = std::fopen(fsOutput.c_str(), "wb");
    if (!out) {
        WriteLog("FILE =%s, Line =%d,xdelta Fail open Fail  ErrorCode = %d", kSource, 80, errno);
        return KT_PATCHER_OPEN_ERROR;
    }
    static const unsigned char kPrefix[5] = {'K', 'T', 'X', 'D', 0};
    if (std::fwrite(kPrefix, 1, sizeof kPrefix, out) != sizeof kPrefix) {
        int err = errno;
        std::fclose(out);
        WriteLog("FILE =%s, Line =%d,xdelta Fail Write Fail  ErrorCode = %d", kSource, 89, err);
        return KT_PATCHER_IO_ERROR;
    }
    bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
    // The buffered tail only reaches the disk at close; a failing close is a short write too.
    if (std::fclose(out) != 0)
        written = false;
    if (!written) {
        WriteLog("FILE =%s, Line =%d,xdelta Fail Write Fail  ErrorCode = %d", kSource, 98, errno);
        return KT_PATCHER_IO_ERROR;
    }
    return KT_PATCHER_SUCCESS;
}

// A function-local static is set up once, even with concurrent first callers, and is never
// deleted.
KtPatcher* GetXdeltaPatcher() {
    static KtPatcher* s_pPatcher = new KtPatcher_xdelta();
    return s_pPatcher;
}
