/*
 * Wraps libzip to write an archive. Open creates or truncates the file. Each AddFile queues one
 * file with a slash-normalised name, a compression method, a fixed DOS time and fixed Unix
 * attributes. Close writes the archive and refuses one with no entries. A failed Close and the
 * destructor both discard the handle, so the archive is written only when Close succeeds.
 */
#include "tools/ZipWriter.h"

#include <zip.h>

namespace {

// 1980-01-01 00:00:00, the first moment MS-DOS time can express.
constexpr zip_uint16_t kDosTime = 0;
// DOS dates pack year minus 1980 in bits 9–15, month in bits 5–8 and day in bits 0–4. Here that is
// 0, 1 and 1.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A plain file readable by everyone (Unix mode in the upper 16 bits).
constexpr zip_uint32_t kUnixFileAttributes = 0100644u << 16;

std::string ZipErrorText(zip_t* archive) {
    zip_error_t* err = zip_get_error(archive);
    return err ? zip_error_strerror(err) : "unknown zip error";
}

} // namespace

ZipWriter::~ZipWriter() {
    Discard();
}

bool ZipWriter::Open(const std::string& path, std::string& error) {
    // Opening again drops any previous archive that was not closed.
    Discard();
    int code = 0;
    m_pZip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_pZip) {
        zip_error_t err;
        // zip_open gives only an error code, so a temporary error object turns it into text and is
        // then released.
        zip_error_init_with_code(&err, code);
        error = "cannot create the archive " + path + ": " + zip_error_strerror(&err);
        zip_error_fini(&err);
        return false;
    }
    m_strPath = path;
    m_nEntries = 0;
    return true;
}

bool ZipWriter::AddFile(const std::string& entryName, const std::string& fsPath, bool deflate,
                        std::string& error) {
    if (!m_pZip) {
        error = "no archive open";
        return false;
    }
    std::string name = entryName;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // Start 0 and length -1 take the whole file.
    zip_source_t* source = zip_source_file(m_pZip, fsPath.c_str(), 0, -1);
    if (!source) {
        error = "cannot read " + fsPath + ": " + ZipErrorText(m_pZip);
        return false;
    }
    // With ZIP_FL_OVERWRITE, an entry name that is already present replaces the earlier entry
    // instead of failing.
    zip_int64_t index = zip_file_add(m_pZip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        // The source is freed only here. Once added, it belongs to the archive.
        zip_source_free(source);
        error = "cannot add " + name + " to " + m_strPath + ": " + ZipErrorText(m_pZip);
        return false;
    }
    zip_uint64_t i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(m_pZip, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(m_pZip, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(m_pZip, i, 0, ZIP_OPSYS_UNIX, kUnixFileAttributes) != 0) {
        error = "cannot set up " + name + " in " + m_strPath + ": " + ZipErrorText(m_pZip);
        return false;
    }
    ++m_nEntries;
    return true;
}

bool ZipWriter::Close(std::string& error) {
    if (!m_pZip) {
        error = "no archive open";
        return false;
    }
    if (m_nEntries == 0) {
        error = "the archive " + m_strPath + " would be empty";
        Discard();
        return false;
    }
    // On failure zip_close leaves the handle open, so the error text is read before it is
    // discarded.
    if (zip_close(m_pZip) != 0) {
        error = "cannot write the archive " + m_strPath + ": " + ZipErrorText(m_pZip);
        Discard();
        return false;
    }
    // On success zip_close has already freed the archive, so only the pointer is cleared.
    m_pZip = nullptr;
    return true;
}

void ZipWriter::Discard() {
    if (m_pZip) {
        zip_discard(m_pZip);
        m_pZip = nullptr;
    }
}
