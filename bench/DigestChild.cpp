// A process of its own for one file digest, so that the benchmark can read its peak memory
// (the kernel's figure for a child) the same way as for the peer program.
#include "patch/KtChecksum.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "md5") != 0 && std::strcmp(argv[1], "crc") != 0)) {
        std::fprintf(stderr, "usage: %s md5|crc FILE\n", argv[0]);
        return 2;
    }
    KtChecksum* pChecksum = std::strcmp(argv[1], "md5") == 0 ? GetMd5Checksum() : GetCrcChecksum();
    std::string strHex;
    if (pChecksum->FileToHex(argv[2], strHex) != 1) {
        std::fprintf(stderr, "cannot digest %s\n", argv[2]);
        return 1;
    }
    std::printf("%s\n", strHex.c_str());
    return 0;
}
