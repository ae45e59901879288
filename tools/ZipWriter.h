#pragma once
// Writes zip archives that zziplib's directory interface reads and that come out byte for byte
// the same for the same input: entries in the order added, fixed time stamps and attributes.
#include <string>

typedef struct zip zip_t;

class ZipWriter {
  public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates (or truncates) the archive at path.
    bool Open(const std::string& path, std::string& error);
    // Adds the file at fsPath as entryName ('\' becomes '/'); deflated, or stored when the
    // data is compressed already. The file is read when the archive is closed.
    bool AddFile(const std::string& entryName, const std::string& fsPath, bool deflate, std::string& error);
    // Writes the archive. An archive without entries is refused (libzip would write nothing).
    bool Close(std::string& error);
    // Drops the archive without writing it.
    void Discard();

    int EntryCount() const { return m_nEntries; }

  private:
    zip_t* m_pZip = nullptr;
    std::string m_strPath;
    int m_nEntries = 0;
};
