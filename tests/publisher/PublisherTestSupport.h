#pragma once
// Fixtures and independent readers for the publisher tests. The readers use only outside code
// (md5sum, zlib's crc32, the LZMA SDK decoder, libzip, the xdelta3 program) and the key rule of
// the scrambled files, so a tree that passes them is readable without the launcher.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TestDir.h"

namespace pubtest {

using Tree = std::map<std::string, std::string>; // '/'-joined relative path -> bytes

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// Every regular file below root (the publisher's work folder must never be left behind, so
// nothing is skipped).
Tree ReadTree(const std::string& root);
// Writes the files of a tree below root.
void WriteTree(const std::string& root, const Tree& tree);

// Runs a program (PATH searched, no shell), stdout and stderr captured together; the exit
// status, or -1 when it could not be run.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
// The publisher executable of this build, and the source tree.
std::string PublisherExe();
std::string SourceDir();

// MD5 of a file by the md5sum program, upper case.
std::string Md5sum(const std::string& path);
// CRC-32 hex as the lists carry it: zlib's crc32, bytes reversed, upper case.
std::string CrcHex(const std::string& data);

// Undoes the scrambled form by the generator rule alone (LCG 214013/2531011, seed 0x4B545A31,
// key byte = output % 255): true and the plain body when data is a scrambled file whose CRC
// matches its header; false with the reason otherwise.
bool Unscramble(const std::string& data, std::string& plain, std::string& error);
bool IsScrambled(const std::string& data);
// The plain text of a descriptor in either form (failing the test when it cannot be read).
std::string DescriptorText(const std::string& data);

// A small INI reader: sections of ordered key/value pairs, blanks trimmed.
using IniSection = std::vector<std::pair<std::string, std::string>>;
using Ini = std::map<std::string, IniSection>;
Ini ParseIni(const std::string& text);
std::string IniValue(const Ini& ini, const std::string& section, const std::string& key);
std::vector<std::string> SplitComma(const std::string& text);

// Decodes an "LZMA" block sequence with the SDK's LzmaDecode; false on a malformed container.
bool DecodeLzmaContainer(const std::string& data, std::string& out);
// The entries of a zip archive read with libzip, in archive order.
std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path);
// Applies a bare VCDIFF delta with the xdelta3 program.
bool XdeltaDecode(const std::string& source, const std::string& delta, std::string& out,
                  const std::string& scratch);

// Deterministic bytes: noisy (incompressible) or text-like.
std::string Bytes(size_t size, uint32_t seed, bool noisy);

// Releases 1.0, 1.1 and 1.2 of a small game, with files added, changed (slightly, so a delta
// wins, and wholly) and removed, a folder that goes away, an empty file, and names with
// blanks, '%', UTF-8 and '_' (which the launcher sends as %5F).
std::map<std::string, Tree> GameReleases();

} // namespace pubtest

namespace pubtest {

// One HTTP/1.1 exchange over a fresh loopback connection ("Connection: close"), read to the
// end. Header names are lower-cased.
struct HttpAnswer {
    bool ok = false; // a status line arrived
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};
HttpAnswer HttpExchange(int port, const std::string& method, const std::string& target,
                        const std::string& body = "", const std::string& contentType = "");
// A path percent-encoded the way the launcher sends it: every byte but ASCII letters, digits
// and ':' '\' '/' '.' '?' '&' '#' '@' as "%XX".
std::string LauncherEncode(const std::string& path);
// A loopback port that was free a moment ago.
int FreePort();
// True once something accepts connections on the port (bounded number of tries).
bool WaitForPort(int port);

} // namespace pubtest
