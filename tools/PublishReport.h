#pragma once
// What one publishing run tells its user: the first error, warnings, progress of long work
// (a single self-rewriting line when stderr is a terminal) and the files it wrote.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct WrittenFile {
    std::string m_strPath; // relative to the output root, '/' separators
    int64_t m_nSize = 0;
    bool m_bDescriptor = false; // a list, information file or version file (always shown)
};

class PublishReport {
  public:
    // showProgress: draw the progress line on stderr (a terminal run).
    explicit PublishReport(bool showProgress = false) : m_bShowProgress(showProgress) {}

    // Records the error (the first one wins) and returns false, so callers can write
    // `return report.Fail(...)`.
    bool Fail(const std::string& text);
    void Warn(const std::string& text);
    void Wrote(const std::string& relPath, int64_t size, bool descriptor);
    // One step of a phase; the line is redrawn at most every few hundred milliseconds.
    void Progress(const std::string& phase, uint64_t done, uint64_t total, const std::string& item);
    // Clears the progress line (before anything else is printed).
    void EndProgress();

    bool Failed() const { return !m_strError.empty(); }
    const std::string& Error() const { return m_strError; }
    const std::vector<std::string>& Warnings() const { return m_vecWarnings; }
    const std::vector<WrittenFile>& Written() const { return m_vecWritten; }
    int64_t WrittenBytes() const;

    // The summary a release engineer reads: descriptor files one by one, the rest counted
    // (all of them with verbose).
    void PrintSummary(std::ostream& out, bool verbose) const;

  private:
    bool m_bShowProgress;
    bool m_bLineShown = false;
    uint32_t m_nLastDraw = 0;
    std::string m_strError;
    std::vector<std::string> m_vecWarnings;
    std::vector<WrittenFile> m_vecWritten;
};
