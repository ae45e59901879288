#pragma once
// Packs a patch entry into the container the launcher unpacks: the inner layer (a 5-byte
// prefix such as "KTRS\0", then the payload) cut into blocks, each block
// "LZMA" | unpacked size (u32 LE) | block length (u32 LE) | 5 property bytes | raw LZMA stream.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kDefaultLzmaBlockSize = 8u << 20;
constexpr size_t kMinLzmaBlockSize = 4096;
constexpr size_t kMaxLzmaBlockSize = 256u << 20;

// Writes the container for prefix + the bytes of payloadPath to outPath, reading and encoding
// one block at a time. blockSize is the unpacked size of a full block.
bool PackLzmaEntry(const std::string& prefix, const std::string& payloadPath, const std::string& outPath,
                   size_t blockSize, std::string& error);

// Encodes one block record (header included) for data; false when the encoder fails.
bool EncodeLzmaBlock(const uint8_t* data, size_t size, std::string& record);
