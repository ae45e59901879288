/*
 * Implements CRC-32, MD5 and SHA-1 through one set of templates parameterised by the Crypto++ hash
 * class, so each kind's methods only forward to them. Buffer and string forms hash in one call;
 * file forms stream the file through a HashFilter into upper-case hex, and the file digest form
 * decodes that hex back into bytes. Hex forms append to out rather than replacing it, and leave it
 * untouched when they return 0. The three getters each build one instance on first use and hand it
 * out for the rest of the process.
 */
#include "patch/KtChecksum.h"

// Crypto++ places MD5 in its Weak namespace, which it only offers when this macro is defined
// before md5.h is included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/crc.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <sys/stat.h>

namespace {

// Paths are built with '\' throughout the launcher; the file system wants '/'.
std::string FsPath(const std::string& path) {
    // A copy is changed, e.g. "a\b.ini" becomes "a/b.ini"; existing '/' characters stay as they
    // are.
    std::string fs = path;
    for (char& c : fs) {
        if (c == '\\')
            c = '/';
    }
    return fs;
}

// out must hold Hash::DIGESTSIZE bytes: 4 for CRC-32, 16 for MD5, 20 for SHA-1. The constant 1
// lets callers return this result directly as success.
template <class Hash> int DigestOf(const unsigned char* data, size_t length, unsigned char* out) {
    Hash hash;
    hash.CalculateDigest(out, data, length);
    return 1;
}

// StringSource with pumpAll true runs the pipeline at once, and the pipeline owns and deletes the
// filters created with new; StringSink appends, so an MD5 call adds 32 characters after whatever
// out held.
template <class Hash> void AppendHex(const unsigned char* data, size_t length, bool upper, std::string& out) {
    unsigned char digest[Hash::DIGESTSIZE];
    DigestOf<Hash>(data, length, digest);
    CryptoPP::StringSource(digest, sizeof(digest), true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), upper));
}

template <class Hash> int BufferToDigestT(const unsigned char* data, int length, unsigned char* out) {
    // A zero or negative length is refused, so an empty buffer gives 0 instead of the digest of no
    // bytes.
    if (data == nullptr || length <= 0 || out == nullptr)
        return 0;
    return DigestOf<Hash>(data, static_cast<size_t>(length), out);
}

template <class Hash> int BufferToHexT(const unsigned char* data, int length, std::string& out) {
    if (data == nullptr || length <= 0)
        return 0;
    AppendHex<Hash>(data, static_cast<size_t>(length), true, out);
    return 1;
}

template <class Hash> int StringToDigestT(const std::string& text, unsigned char* out) {
    // An empty string is refused in the same way, as are the empty-text cases of StringToHexT
    // below.
    if (text.empty() || out == nullptr)
        return 0;
    return DigestOf<Hash>(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
}

template <class Hash> int StringToHexT(const std::string& text, bool upper, std::string& out) {
    if (text.empty())
        return 0;
    AppendHex<Hash>(reinterpret_cast<const unsigned char*>(text.data()), text.size(), upper, out);
    return 1;
}

template <class Hash> int FileToHexT(const std::string& path, std::string& out) {
    if (path.empty())
        return 0;
    // Backslashes are converted before stat and FileSource, since both take the path as the file
    // system sees it.
    std::string fsPath = FsPath(path);
    struct stat st {};
    // Only regular files: a directory has no content, and a pipe could block for ever.
    if (stat(fsPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    std::string hex;
    try {
        Hash hash;
        // One streaming pass, chunk by chunk; nothing reaches out unless the whole file was read.
        CryptoPP::FileSource(
            fsPath.c_str(), true,
            new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true)),
            true);
    } catch (const std::exception&) {
        return 0;
    }
    out += hex;
    return 1;
}

template <class Hash> int FileToDigestT(const std::string& path, unsigned char* out) {
    if (path.empty() || out == nullptr)
        return 0;
    std::string hex;
    // The digest is recovered from the hex text rather than from the hash object, so both file
    // forms share one read path.
    if (FileToHexT<Hash>(path, hex) != 1)
        return 0;
    std::string bytes;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    // This bound keeps the copy inside the DIGESTSIZE bytes the caller provides; the encoder's
    // output, two hex characters per byte, decodes back to exactly that size.
    if (bytes.empty() || bytes.size() > Hash::DIGESTSIZE)
        return 0;
    std::copy(bytes.begin(), bytes.end(), out);
    return 1;
}

using Crc = CryptoPP::CRC32;
using Md5 = CryptoPP::Weak::MD5;
using Sha1 = CryptoPP::SHA1;

} // namespace

// CRC-32: Crypto++ emits the final register low byte first, which is the order the lists use.
int KtChecksum_CRC::GetType() {
    return 1;
}
int KtChecksum_CRC::BufferToDigest(const unsigned char* data, int length, unsigned char* out) {
    return BufferToDigestT<Crc>(data, length, out);
}
int KtChecksum_CRC::BufferToHex(const unsigned char* data, int length, std::string& out) {
    return BufferToHexT<Crc>(data, length, out);
}
int KtChecksum_CRC::StringToDigest(const std::string& text, unsigned char* out) {
    return StringToDigestT<Crc>(text, out);
}
int KtChecksum_CRC::StringToHex(const std::string& text, std::string& out) {
    return StringToHexT<Crc>(text, true, out);
}
int KtChecksum_CRC::FileToDigest(const std::string& path, unsigned char* out) {
    return FileToDigestT<Crc>(path, out);
}
int KtChecksum_CRC::FileToHex(const std::string& path, std::string& out) {
    return FileToHexT<Crc>(path, out);
}

int KtChecksum_MD5::GetType() {
    return 3;
}
int KtChecksum_MD5::BufferToDigest(const unsigned char* data, int length, unsigned char* out) {
    return BufferToDigestT<Md5>(data, length, out);
}
int KtChecksum_MD5::BufferToHex(const unsigned char* data, int length, std::string& out) {
    return BufferToHexT<Md5>(data, length, out);
}
int KtChecksum_MD5::StringToDigest(const std::string& text, unsigned char* out) {
    return StringToDigestT<Md5>(text, out);
}
int KtChecksum_MD5::StringToHex(const std::string& text, std::string& out) {
    return StringToHexT<Md5>(text, true, out);
}
int KtChecksum_MD5::FileToDigest(const std::string& path, unsigned char* out) {
    return FileToDigestT<Md5>(path, out);
}
int KtChecksum_MD5::FileToHex(const std::string& path, std::string& out) {
    return FileToHexT<Md5>(path, out);
}

// The kind code 3 is shared with MD5 on purpose: callers only tell CRC from the rest.
int KtChecksum_SHA1::GetType() {
    return 3;
}
int KtChecksum_SHA1::BufferToDigest(const unsigned char* data, int length, unsigned char* out) {
    return BufferToDigestT<Sha1>(data, length, out);
}
int KtChecksum_SHA1::BufferToHex(const unsigned char* data, int length, std::string& out) {
    return BufferToHexT<Sha1>(data, length, out);
}
int KtChecksum_SHA1::StringToDigest(const std::string& text, unsigned char* out) {
    return StringToDigestT<Sha1>(text, out);
}
// The device identifier is built from this lower-case form.
int KtChecksum_SHA1::StringToHex(const std::string& text, std::string& out) {
    return StringToHexT<Sha1>(text, false, out);
}
int KtChecksum_SHA1::FileToDigest(const std::string& path, unsigned char* out) {
    return FileToDigestT<Sha1>(path, out);
}
int KtChecksum_SHA1::FileToHex(const std::string& path, std::string& out) {
    return FileToHexT<Sha1>(path, out);
}

KtChecksum* GetCrcChecksum() {
    // A function-local static is initialised once even when first calls race (C++11), and since it
    // is never deleted the pointer stays valid during static destruction.
    static KtChecksum* instance = new KtChecksum_CRC();
    return instance;
}

KtChecksum* GetMd5Checksum() {
    static KtChecksum* instance = new KtChecksum_MD5();
    return instance;
}

KtChecksum* GetSha1Checksum() {
    static KtChecksum* instance = new KtChecksum_SHA1();
    return instance;
}
