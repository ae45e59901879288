/*
 * Gives a platform test its own temporary folder, undoable changes to one environment variable or
 * to the working directory, and whole-file read, write and mode helpers. Each guard saves the old
 * state in its constructor and puts it back in its destructor, so guards in one scope unwind in
 * reverse order. Copying is deleted, so a restore cannot run twice.
 */
#pragma once
// Fresh temporary folders, environment and working-directory overrides for the platform tests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace platform_test {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kt-platform-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer itself. If it fails, m_strPath stays
        // empty.
        if (mkdtemp(pattern.data()) != nullptr) {
            m_strPath = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        // Folders made read-only by a test must not stop the clean-up.
        for (auto it = std::filesystem::recursive_directory_iterator(m_strPath, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Links to folders are skipped so that permissions outside the temporary folder are
            // never widened. Adding owner_all lets remove_all enter and empty folders a test made
            // read-only.
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        // The error_code overloads keep the destructor from throwing; a failed removal is silently
        // ignored.
        std::filesystem::remove_all(m_strPath, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_strPath; }
    // Plain string join, e.g. "/tmp/kt-platform-ab12cd" / "x.txt" gives
    // "/tmp/kt-platform-ab12cd/x.txt".
    std::string operator/(const std::string& name) const { return m_strPath + "/" + name; }

  private:
    std::string m_strPath;
};

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
  public:
    // The old value is held in an optional, so a variable that was unset stays distinct from one
    // set to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_strName(name) {
        if (const char* old = std::getenv(name)) {
            m_old = std::string(old);
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_strName.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

// Runs the scope in another working directory.
class ScopedChdir {
  public:
    // The old directory is captured before the change. If dir does not exist, the throwing
    // overload leaves the constructor, and no destructor runs.
    explicit ScopedChdir(const std::string& dir) : m_strOld(std::filesystem::current_path().string()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedChdir() {
        std::error_code ec;
        // If the old directory has vanished, the process stays where it is rather than throwing
        // from a destructor.
        std::filesystem::current_path(m_strOld, ec);
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

  private:
    std::string m_strOld;
};

inline void WriteFile(const std::string& path, const std::string& data) {
    // Binary mode avoids newline translation. The parent folder must already exist, and a failed
    // open is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string.
    ss << in.rdbuf();
    return ss.str();
}

inline unsigned ModeOf(const std::string& path) {
    // Keeps the permission, setuid, setgid and sticky bits, e.g. rwxr-xr-x gives 0755.
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777u;
}

} // namespace platform_test
