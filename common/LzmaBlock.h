#pragma once
#include <cstddef>
#include <cstdint>

// Decodes one LZMA block record (unpacked size at offset 4, 5 property bytes at offset 12,
// raw stream from offset 17) into a shared buffer that stays valid until the next call.
// Worker-thread only.
bool LzmaDecodeBlock(const uint8_t* record, size_t recordLength, const uint8_t** data, size_t* dataLength);
