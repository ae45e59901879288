/*
 * Gives each test its own folder, made by mkdtemp under the system temporary directory, and can
 * change the working directory into it. On destruction it changes back, adds owner permissions on
 * the top folder and removes the whole tree, ignoring errors. Static helpers read and write whole
 * files in binary mode and split text or log files into lines for comparisons.
 */
#pragma once
// A fresh temporary folder per test, removed afterwards; optionally the working directory.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

class TestDir {
  public:
    explicit TestDir(bool enter = false) {
        std::string templ = (std::filesystem::temp_directory_path() / "kttest.XXXXXX").string();
        char* made = mkdtemp(templ.data());
        m_path = made ? made : "";
        if (enter) {
            m_oldCwd = std::filesystem::current_path();
            std::filesystem::current_path(m_path);
        }
    }
    ~TestDir() {
        std::error_code ec;
        if (!m_oldCwd.empty())
            std::filesystem::current_path(m_oldCwd, ec);
        // Owner permissions are added back so that a folder a test made read-only can still be
        // removed. Only the top folder is changed.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    // Plain string joining: dir / "a/b.txt" gives "<path>/a/b.txt", and backslashes in rel are
    // kept as they are.
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& data) {
        // Missing parent folders are created first, so Write(dir / "sub/x", ...) needs no setup.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
    }

    // The text split into lines, CR LF or LF ends.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        // A last line without a newline is still returned, and a trailing newline adds no empty
        // line. "a\r\nb\n" gives {"a", "b"}.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }
    // The texts of a log's lines, without their "[dd_hh:mm:ss]: " stamps.
    static std::vector<std::string> LogTexts(const std::string& path) {
        std::vector<std::string> texts;
        for (const std::string& line : Lines(Read(path))) {
            // A line without "]: " is kept whole. Only up to the first "]: " is cut, so that
            // sequence inside the text survives.
            const size_t pos = line.find("]: ");
            texts.push_back(pos == std::string::npos ? line : line.substr(pos + 3));
        }
        return texts;
    }

  private:
    std::string m_path;
    std::filesystem::path m_oldCwd;
};
