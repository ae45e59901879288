#pragma once
// Digests of buffers, strings and files: CRC-32 (byte-reversed register, "2639F4CB" for
// "123456789"), MD5 and SHA-1. Hex texts are upper case, except SHA-1 StringToHex (lower case).
// Results: 1 success, 0 failure. The objects hold no state; one shared instance per kind.
#include <string>

class KtChecksum {
  public:
    virtual int GetType() = 0; // 1 CRC, 3 MD5, 3 SHA-1
    virtual int BufferToDigest(const unsigned char* data, int length, unsigned char* out) = 0;
    virtual int BufferToHex(const unsigned char* data, int length, std::string& out) = 0;
    virtual int StringToDigest(const std::string& text, unsigned char* out) = 0;
    virtual int StringToHex(const std::string& text, std::string& out) = 0;
    virtual int FileToDigest(const std::string& path, unsigned char* out) = 0;
    virtual int FileToHex(const std::string& path, std::string& out) = 0;
    virtual ~KtChecksum() = default;
};

class KtChecksum_CRC : public KtChecksum {
  public:
    int GetType() override;
    int BufferToDigest(const unsigned char* data, int length, unsigned char* out) override;
    int BufferToHex(const unsigned char* data, int length, std::string& out) override;
    int StringToDigest(const std::string& text, unsigned char* out) override;
    int StringToHex(const std::string& text, std::string& out) override;
    int FileToDigest(const std::string& path, unsigned char* out) override;
    int FileToHex(const std::string& path, std::string& out) override;
};

class KtChecksum_MD5 : public KtChecksum {
  public:
    int GetType() override;
    int BufferToDigest(const unsigned char* data, int length, unsigned char* out) override;
    int BufferToHex(const unsigned char* data, int length, std::string& out) override;
    int StringToDigest(const std::string& text, unsigned char* out) override;
    int StringToHex(const std::string& text, std::string& out) override;
    int FileToDigest(const std::string& path, unsigned char* out) override;
    int FileToHex(const std::string& path, std::string& out) override;
};

class KtChecksum_SHA1 : public KtChecksum {
  public:
    int GetType() override;
    int BufferToDigest(const unsigned char* data, int length, unsigned char* out) override;
    int BufferToHex(const unsigned char* data, int length, std::string& out) override;
    int StringToDigest(const std::string& text, unsigned char* out) override;
    int StringToHex(const std::string& text, std::string& out) override;
    int FileToDigest(const std::string& path, unsigned char* out) override;
    int FileToHex(const std::string& path, std::string& out) override;
};

// The process-wide shared instances, created on first use and never destroyed.
KtChecksum* GetCrcChecksum();
KtChecksum* GetMd5Checksum();
KtChecksum* GetSha1Checksum();
