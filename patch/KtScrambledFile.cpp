#include "patch/KtScrambledFile.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "patch/KtChecksum.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char kMagic[16] = "SEPCIAL_FILE_HD"; // 15 characters and the zero byte
constexpr size_t kCrcOffset = 24;
constexpr size_t kCrcDigits = 8;

// The classic 15-bit linear congruential generator, held locally so that nothing else in the
// process (or a library calling srand) can disturb the key.
class KeyGenerator {
  public:
    explicit KeyGenerator(uint32_t seed) : m_nState(seed) {}
    unsigned Next() {
        m_nState = m_nState * 214013u + 2531011u;
        return (m_nState >> 16) & 0x7FFFu;
    }

  private:
    uint32_t m_nState;
};

constexpr uint32_t kKeySeed = 0x4B545A31u;

// CRC-32 hex of a buffer as FileToHex gives it for a file of that content.
bool PlainCrcHex(const std::string& body, std::string& hex) {
    if (body.empty()) {
        hex = "00000000"; // the checksum classes refuse empty buffers; an empty file gives this
        return true;
    }
    hex.clear();
    return GetCrcChecksum()->BufferToHex(reinterpret_cast<const unsigned char*>(body.data()),
                                         static_cast<int>(body.size()), hex) == 1 &&
           hex.size() == kCrcDigits;
}

} // namespace

void BuildSpecialFileKey(unsigned char key[128]) {
    KeyGenerator generator(kKeySeed);
    for (size_t i = 0; i < SPECIAL_FILE_KEY_SIZE; ++i)
        key[i] = static_cast<unsigned char>(generator.Next() % 255);
}

bool CheckIsSpecialFile(const unsigned char* data, const unsigned char* key, unsigned char* header) {
    if (data == nullptr || key == nullptr)
        return false;
    unsigned char plain[SPECIAL_FILE_HEADER_SIZE];
    for (size_t i = 0; i < SPECIAL_FILE_HEADER_SIZE; ++i)
        plain[i] = data[i] ^ key[i % SPECIAL_FILE_KEY_SIZE];
    if (strncmp(reinterpret_cast<const char*>(plain), kMagic, sizeof(kMagic)) != 0)
        return false;
    if (header != nullptr)
        memcpy(header, plain, SPECIAL_FILE_HEADER_SIZE);
    return true;
}

bool DoUnCypt(const unsigned char* key, const std::string& path) {
    if (key == nullptr)
        return false;
    FILE* file = fopen(platform::ToFsPath(path).c_str(), "rb");
    if (file == nullptr)
        return false;
    // Read at most the limit: a file that fills it is refused, whatever lies beyond.
    std::string data;
    char chunk[65536];
    while (data.size() < SPECIAL_FILE_MAX_SIZE) {
        const size_t want = std::min(sizeof(chunk), SPECIAL_FILE_MAX_SIZE - data.size());
        const size_t got = fread(chunk, 1, want, file);
        data.append(chunk, got);
        if (got < want)
            break;
    }
    // A read error (a directory opens fine on POSIX but cannot be read) is no plain file.
    const bool readFailed = ferror(file) != 0;
    fclose(file);
    if (readFailed || data.size() >= SPECIAL_FILE_MAX_SIZE)
        return false;

    unsigned char header[SPECIAL_FILE_HEADER_SIZE];
    if (data.size() < SPECIAL_FILE_HEADER_SIZE ||
        !CheckIsSpecialFile(reinterpret_cast<const unsigned char*>(data.data()), key, header)) {
        return true; // plain text already
    }

    for (size_t p = SPECIAL_FILE_HEADER_SIZE; p < data.size(); ++p) {
        data[p] = static_cast<char>(static_cast<unsigned char>(data[p]) ^ key[p % SPECIAL_FILE_KEY_SIZE]);
    }
    if (!OverwriteExistingFile(path, data.data() + SPECIAL_FILE_HEADER_SIZE,
                               data.size() - SPECIAL_FILE_HEADER_SIZE)) {
        return false;
    }

    std::string crcHex;
    if (GetCrcChecksum()->FileToHex(path, crcHex) != 1)
        return false;
    if (crcHex.size() < kCrcDigits || memcmp(crcHex.data(), header + kCrcOffset, kCrcDigits) != 0) {
        // The header text runs to its first zero byte, bounded by the header's end.
        const char* headText = reinterpret_cast<const char*>(header + kCrcOffset);
        const std::string headString(headText, strnlen(headText, SPECIAL_FILE_HEADER_SIZE - kCrcOffset));
        WriteLog("memcmp Error strCrc = %s cryptHead =%s", crcHex.c_str(), headString.c_str());
        return false;
    }
    return true;
}

bool MakeSpecialFileData(const std::string& plainText, std::string& out) {
    if (plainText.size() >= SPECIAL_FILE_MAX_SIZE - SPECIAL_FILE_HEADER_SIZE)
        return false;
    std::string crcHex;
    if (!PlainCrcHex(plainText, crcHex))
        return false;

    std::string data(SPECIAL_FILE_HEADER_SIZE, '\0');
    memcpy(data.data(), kMagic, sizeof(kMagic));
    memcpy(data.data() + kCrcOffset, crcHex.data(), kCrcDigits);
    data += plainText;

    unsigned char key[SPECIAL_FILE_KEY_SIZE];
    BuildSpecialFileKey(key);
    for (size_t p = 0; p < data.size(); ++p) {
        data[p] = static_cast<char>(static_cast<unsigned char>(data[p]) ^ key[p % SPECIAL_FILE_KEY_SIZE]);
    }
    out = std::move(data);
    return true;
}

bool WriteSpecialFile(const std::string& plainText, const std::string& path) {
    std::string data;
    if (!MakeSpecialFileData(plainText, data))
        return false;
    return platform::WriteFileAtomic(platform::ToFsPath(path), data, platform::AtomicFileMode::Shared);
}
