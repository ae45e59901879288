#pragma once
// Staged writes into an output tree that may already be served: a new directory is filled
// aside and renamed into place in one step, a single file is written to a temporary name and
// renamed. Everything aside lives in ROOT/.publisher-work (same file system, so renames are
// atomic), which the servers refuse to hand out and which is removed when the run ends.
#include <string>
#include <vector>

class TreeStaging {
  public:
    explicit TreeStaging(std::string outRoot);
    ~TreeStaging();
    TreeStaging(const TreeStaging&) = delete;
    TreeStaging& operator=(const TreeStaging&) = delete;

    // Creates the root and this run's private work directory.
    bool Prepare(std::string& error);

    // A fresh, empty directory to fill; CommitDirectory puts it at ROOT/relDir.
    bool StageDirectory(const std::string& relDir, std::string& stagedPath, std::string& error);
    // Replaces ROOT/relDir (if any) by the staged directory.
    bool CommitDirectory(const std::string& relDir, std::string& error);

    // Writes data to ROOT/relPath through a temporary file and a rename.
    bool WriteFileAtomic(const std::string& relPath, const std::string& data, std::string& error);

    // A path for a scratch file of this run (removed with the work directory).
    std::string ScratchPath(const std::string& name);

    const std::string& Root() const { return m_strRoot; }
    // The name of the work directory below every output root.
    static const char* WorkDirName() { return ".publisher-work"; }

  private:
    void RemoveAbandonedRuns();

    struct Staged {
        std::string m_strRelDir;
        std::string m_strPath;
    };
    std::string m_strRoot;
    std::string m_strWorkDir; // ROOT/.publisher-work/run-<pid>-<n>
    std::vector<Staged> m_vecStaged;
    int m_nCounter = 0;
};

// Writes data to path (creating or replacing it) in one go; false with error on failure.
bool WriteWholeFile(const std::string& path, const std::string& data, std::string& error);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data);
