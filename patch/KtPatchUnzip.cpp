// Unpacking a zip package or install page through zziplib's directory interface.
#include "patch/KtPatchUser.h"

#include "common/FileUtil.h"
#include "common/SafePath.h"
#include "platform/FileSystem.h"

#include <zzip/zzip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

struct ZipEntry {
    std::string name;
    uint32_t size; // zziplib keeps 32 bits; read unsigned so entries of 2 to 4 GiB stay whole
};

// A size of 0xFFFFFFFF in the central directory only says "see the ZIP64 record": zziplib
// reports it as is and reads 4 GiB - 1 bytes of such an entry, so the file would come out cut
// short (and an install page carries no MD5 that would notice).
bool SizeFitsZzip(const ZZIP_DIRENT& dirent) {
    return static_cast<uint32_t>(dirent.st_size) != 0xFFFFFFFFu &&
           static_cast<uint32_t>(dirent.d_csize) != 0xFFFFFFFFu;
}

bool EndsWithSeparator(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// An archive never chooses where it writes: every name must stay below the destination.
bool EntryNameStaysInside(std::string name) {
    while (EndsWithSeparator(name))
        name.pop_back();
    return IsSafeRelativePath(name);
}

// The entry is written to a fresh sibling and renamed over its target at the end, so the
// target (a game file for install pages) is never left half-written.
class EntryOutput {
  public:
    bool Open(const std::string& fsTarget) {
        static std::atomic<unsigned> s_nSerial{0};
        // Named after the process, not the target, so a long entry name cannot make it too long.
        const size_t slash = fsTarget.find_last_of('/');
        const std::string dir = slash == std::string::npos ? std::string(".") : fsTarget.substr(0, slash);
        for (int attempt = 0; attempt < 100 && !m_pFile; ++attempt) {
            m_strTemp = dir + "/.ktpart." + std::to_string(::getpid()) + "." + std::to_string(s_nSerial++);
            int fd = ::open(m_strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            m_pFile = ::fdopen(fd, "wb");
            if (!m_pFile) {
                ::close(fd);
                ::unlink(m_strTemp.c_str());
                return false;
            }
        }
        m_strTarget = fsTarget;
        return m_pFile != nullptr;
    }
    bool Write(const void* data, size_t size) { return std::fwrite(data, 1, size, m_pFile) == size; }
    bool Commit() {
        bool ok = std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        if (ok)
            ok = ::rename(m_strTemp.c_str(), m_strTarget.c_str()) == 0;
        if (!ok)
            ::unlink(m_strTemp.c_str());
        return ok;
    }
    ~EntryOutput() {
        if (m_pFile) {
            std::fclose(m_pFile);
            ::unlink(m_strTemp.c_str());
        }
    }

  private:
    FILE* m_pFile = nullptr;
    std::string m_strTemp;
    std::string m_strTarget;
};

bool CopyEntry(ZZIP_FILE* entry, uint32_t size, EntryOutput& output, std::vector<char>& buffer) {
    uint64_t remaining = size;
    while (remaining > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, KtPatchUser::kChunkSize));
        if (buffer.size() < n)
            buffer.resize(n);
        zzip_ssize_t got = zzip_file_read(entry, buffer.data(), n);
        if (got < 0 || static_cast<size_t>(got) != n)
            return false;
        if (!output.Write(buffer.data(), n))
            return false;
        remaining -= n;
    }
    return true;
}

} // namespace

bool KtPatchUser::UnzipPackage(const std::string& zipPath, const std::string& destDir) {
    if (zipPath.empty() || destDir.empty())
        return false;
    zzip_error_t error = ZZIP_NO_ERROR;
    ZZIP_DIR* dir = zzip_dir_open(platform::ToFsPath(zipPath).c_str(), &error);
    if (!dir)
        return false;

    // Every name and size is checked before the first byte is written.
    std::vector<ZipEntry> entries;
    ZZIP_DIRENT dirent;
    bool usable = true;
    while (zzip_dir_read(dir, &dirent)) {
        std::string name = dirent.d_name ? dirent.d_name : "";
        if (!name.empty() && !EntryNameStaysInside(name))
            usable = false;
        if (!SizeFitsZzip(dirent))
            usable = false;
        entries.push_back({name, static_cast<uint32_t>(dirent.st_size)});
    }
    if (!usable) {
        zzip_dir_close(dir);
        return false;
    }

    bool ok = true;
    std::vector<char> buffer;
    try {
        for (const ZipEntry& item : entries) {
            if (item.name.empty() || EndsWithSeparator(item.name))
                continue;
            ZZIP_FILE* entry = zzip_file_open(dir, item.name.c_str(), 0);
            if (!entry)
                continue;
            if (item.size == 0) {
                zzip_file_close(entry);
                continue;
            }
            const std::string outPath = JoinPath(destDir, item.name);
            EnsureDirectory(outPath, true);
            EntryOutput output;
            if (!output.Open(platform::ToFsPath(outPath))) {
                zzip_file_close(entry);
                ok = false;
                break;
            }
            bool copied = CopyEntry(entry, item.size, output, buffer);
            zzip_file_close(entry);
            if (!copied || !output.Commit()) {
                ok = false;
                break;
            }
        }
    } catch (const std::exception&) {
        ok = false;
    }
    zzip_dir_close(dir);
    return ok;
}
