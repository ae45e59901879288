#include "common/LzmaBlock.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" {
#include <lzma/LzmaDec.h>
}

namespace {

constexpr size_t kHeaderSize = 17;
constexpr size_t kUnpackedOffset = 4;
constexpr size_t kPropsOffset = 12;
// A block header is outside input: refuse sizes no publisher writes instead of zero-filling
// gigabytes for them.
constexpr uint32_t kMaxUnpackedSize = 1u << 30;

void* SzAlloc(void*, size_t size) {
    return malloc(size);
}
void SzFree(void*, void* address) {
    free(address);
}
ISzAlloc g_alloc = {SzAlloc, SzFree};

// The output of the last decoded block; the pointer handed out stays valid until the next call.
std::vector<uint8_t>& SharedOutput() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

bool LzmaDecodeBlock(const uint8_t* record, size_t recordLength, const uint8_t** data, size_t* dataLength) {
    if (record == nullptr || data == nullptr || dataLength == nullptr || recordLength < kHeaderSize)
        return false;
    uint32_t unpacked = ReadLe32(record + kUnpackedOffset);
    if (unpacked > kMaxUnpackedSize)
        return false;

    std::vector<uint8_t>& output = SharedOutput();
    if (output.size() <= unpacked)
        output.resize((static_cast<size_t>(unpacked) + 1 + 3) & ~static_cast<size_t>(3));
    std::fill(output.begin(), output.end(), 0);

    SizeT destLen = unpacked;
    SizeT srcLen = recordLength - kHeaderSize;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SRes res = LzmaDecode(output.data(), &destLen, record + kHeaderSize, &srcLen, record + kPropsOffset,
                          LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &g_alloc);
    // A stream that ran out of input is truncated, not finished.
    if (res != SZ_OK || status == LZMA_STATUS_NEEDS_MORE_INPUT)
        return false;
    *data = output.data();
    *dataLength = destLen;
    return true;
}
