#pragma once
// Scrambled settings files: a 100-byte header ("SEPCIAL_FILE_HD\0", 8 unused bytes, the
// 8-digit CRC-32 hex of the plain body, a zero byte) followed by the body; every byte of the
// file is XORed with key byte (file offset % 128). Files of 30 MiB or more are refused.
#include <cstddef>
#include <string>

constexpr size_t SPECIAL_FILE_HEADER_SIZE = 100;
constexpr size_t SPECIAL_FILE_KEY_SIZE = 128;
constexpr size_t SPECIAL_FILE_MAX_SIZE = 31457280; // files of this size or more are refused

// The 128-byte container key, built from a fixed seed. Same key for reader and publisher.
void BuildSpecialFileKey(unsigned char key[128]);

// True when the first 100 bytes of data unscramble to the header magic; the unscrambled
// header is then copied to header (100 bytes) if given. Null data gives false. data must
// hold at least 100 bytes.
bool CheckIsSpecialFile(const unsigned char* data, const unsigned char* key, unsigned char* header);

// Turns a scrambled file into plain INI text in place. True when the file holds plain text
// afterwards (it was plain, or it was unscrambled and its checksum matched).
bool DoUnCypt(const unsigned char* key, const std::string& path);

// Builds the scrambled form of plainText (header + body). False when the result would be too
// large for a reader.
bool MakeSpecialFileData(const std::string& plainText, std::string& out);
// Writes the scrambled form of plainText to path, atomically (temporary sibling, then rename).
bool WriteSpecialFile(const std::string& plainText, const std::string& path);
