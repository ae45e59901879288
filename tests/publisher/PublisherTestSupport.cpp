/*
 * Helpers for the publisher tests: file and tree I/O, running programs with their output captured,
 * and readers that check published output with outside code (md5sum, zlib, the LZMA SDK decoder,
 * libzip, xdelta3) instead of the publisher's own. Scrambled descriptors are undone by XOR with a
 * 128-byte key rebuilt from a fixed generator, after which the CRC in their 100-byte header is
 * checked against the body. GameReleases builds three deterministic release trees from Bytes. The
 * HTTP helpers talk to a served tree on loopback: FreePort picks a port and WaitForPort waits
 * until it accepts connections. XdeltaDecode reuses fixed file names in its scratch folder, so
 * calls sharing that folder overwrite each other's files.
 */
#include "PublisherTestSupport.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

extern "C" {
#include <lzma/LzmaDec.h>
}

// environ is passed to posix_spawnp so children inherit this process's environment, including
// variables the tests set with setenv.
extern char** environ;

namespace fs = std::filesystem;

namespace pubtest {

std::string ReadFile(const std::string& path) {
    // A missing or unreadable file yields an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
    // Parent folders are created first, and trunc replaces any earlier contents entirely.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

Tree ReadTree(const std::string& root) {
    Tree tree;
    std::error_code ec;
    // The error_code overload stops quietly at the first error, so a missing root gives an empty
    // tree. Keys are paths relative to root.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            tree[it->path().lexically_relative(root).string()] = ReadFile(it->path().string());
    return tree;
}

void WriteTree(const std::string& root, const Tree& tree) {
    for (const auto& [path, data] : tree)
        WriteFile(root + "/" + path, data);
}

// The child's stdout and stderr are both duplicated onto the pipe's write end, so the captured
// text interleaves them in the order the child wrote.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The child must not keep the read end open.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading; otherwise read would never see end of file,
    // because the pipe would keep a writer after the child exits.
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reading finishes before waitpid, so a child that writes more than the pipe can buffer is
    // never left blocked.
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    // On a failed spawn the pipe is still drained and closed, and -1 is returned without touching
    // output.
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = text;
    // A child ended by a signal also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PublisherExe() {
    return std::string(KT_TEST_BIN_DIR) + "/tools/publisher";
}

std::string SourceDir() {
    return KT_SOURCE_DIR;
}

std::string Md5sum(const std::string& path) {
    std::string out;
    // md5sum prints 32 hex digits first. On failure the returned message can never equal an
    // upper-case hash, so comparisons against a list fail visibly.
    if (RunProgram({"md5sum", "-b", path}, &out) != 0 || out.size() < 32)
        return "md5sum failed: " + out;
    std::string hex = out.substr(0, 32);
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::string CrcHex(const std::string& data) {
    // crc32 with a null buffer gives the initial value, and the whole data is then folded in with
    // one call.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    char hex[9];
    // The CRC bytes are printed low byte first: a CRC of 0x12345678 becomes "78563412".
    std::snprintf(hex, sizeof(hex), "%02X%02X%02X%02X", static_cast<unsigned>(crc & 0xFF),
                  static_cast<unsigned>((crc >> 8) & 0xFF), static_cast<unsigned>((crc >> 16) & 0xFF),
                  static_cast<unsigned>((crc >> 24) & 0xFF));
    return hex;
}

namespace {

// Rebuilds the 128-byte key from a linear congruential generator. Each step advances the state,
// takes bits 16..30 and reduces them mod 255, so no key byte is ever 255.
std::string KeyBytes() {
    std::string key(128, '\0');
    uint32_t state = 0x4B545A31u;
    for (int i = 0; i < 128; ++i) {
        state = state * 214013u + 2531011u;
        key[i] = static_cast<char>(((state >> 16) & 0x7FFF) % 255);
    }
    return key;
}

// Trims whitespace at both ends; an all-blank string becomes empty.
std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

} // namespace

bool IsScrambled(const std::string& data) {
    // Anything shorter than the 100-byte header cannot be scrambled.
    if (data.size() < 100)
        return false;
    const std::string key = KeyBytes();
    std::string head(16, '\0');
    // Only the first 16 bytes are decoded and compared with the marker, including its final zero
    // byte.
    for (size_t i = 0; i < 16; ++i)
        head[i] = static_cast<char>(data[i] ^ key[i]);
    return head == std::string("SEPCIAL_FILE_HD\0", 16);
}

bool Unscramble(const std::string& data, std::string& plain, std::string& error) {
    if (!IsScrambled(data)) {
        error = "no scrambled header";
        return false;
    }
    const std::string key = KeyBytes();
    std::string clear(data.size(), '\0');
    // The key repeats every 128 bytes across header and body alike, so byte 130 is XORed with key
    // byte 2.
    for (size_t p = 0; p < data.size(); ++p)
        clear[p] = static_cast<char>(data[p] ^ key[p % 128]);
    // The plain body starts after the 100-byte header. The header's bytes 24..31 carry the CRC as
    // eight hex characters, and byte 32 must be zero.
    plain = clear.substr(100);
    std::string expected = clear.substr(24, 8);
    if (clear[32] != '\0') {
        error = "no zero byte after the checksum";
        return false;
    }
    // The CRC is recomputed over the body and compared in the same byte-reversed hex form that
    // CrcHex produces.
    if (CrcHex(plain) != expected) {
        error = "checksum " + CrcHex(plain) + " differs from the header's " + expected;
        return false;
    }
    return true;
}

std::string DescriptorText(const std::string& data) {
    // Plain data passes through untouched and only a scrambled file is decoded. A decoding failure
    // is recorded as a test failure, while the body decoded so far is still returned.
    if (!IsScrambled(data))
        return data;
    std::string plain, error;
    EXPECT_TRUE(Unscramble(data, plain, error)) << error;
    return plain;
}

Ini ParseIni(const std::string& text) {
    Ini ini;
    std::string section;
    size_t pos = 0;
    // Lines are split on '\n' and trimmed, so "\r\n" endings read the same.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        // Blank lines and lines starting with ';' or '#' are skipped.
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            // Indexing creates the section even when it stays empty, so an empty section can still
            // be found.
            ini[section];
            continue;
        }
        size_t eq = line.find('=');
        // Keys that come before any section land under the empty section name. Lines without '='
        // are dropped, and repeated keys are kept in order.
        if (eq != std::string::npos)
            ini[section].emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return ini;
}

// Returns the first value for a key. A missing section or key gives an empty string, the same
// result as a present but empty value.
std::string IniValue(const Ini& ini, const std::string& section, const std::string& key) {
    auto s = ini.find(section);
    if (s == ini.end())
        return "";
    for (const auto& [k, v] : s->second)
        if (k == key)
            return v;
    return "";
}

std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    // Every comma starts a new field: "a,,b" gives three fields with an empty middle one, and an
    // empty text gives one empty field.
    while (true) {
        size_t comma = text.find(',', pos);
        parts.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return parts;
}

namespace {

// Reads little-endian, so the bytes 01 02 00 00 give 513; the caller must make sure four bytes
// exist from offset.
uint32_t Le32(const std::string& data, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(data[offset + i]);
    return v;
}

// Allocator callbacks for the LZMA SDK. The SDK passes its own handle first, and these map
// straight to malloc and free.
void* Alloc(void*, size_t size) {
    return std::malloc(size);
}
void Free(void*, void* p) {
    std::free(p);
}

} // namespace

// Each block has a 17-byte header: "LZMA", the unpacked size, the block's total length including
// the header, then the five LZMA property bytes at offset 12. Blocks follow one another until the
// data ends exactly.
bool DecodeLzmaContainer(const std::string& data, std::string& out) {
    out.clear();
    ISzAlloc alloc = {Alloc, Free};
    size_t pos = 0;
    if (data.size() < 17)
        return false;
    while (pos < data.size()) {
        if (data.size() - pos < 17 || data.compare(pos, 4, "LZMA") != 0)
            return false;
        uint32_t unpacked = Le32(data, pos + 4);
        uint32_t length = Le32(data, pos + 8);
        // The length must cover at least the header and stay within the data; a block of length
        // 117 carries 100 compressed bytes.
        if (length < 17 || length > data.size() - pos)
            return false;
        std::string block(unpacked, '\0');
        SizeT destLen = unpacked;
        SizeT srcLen = length - 17;
        ELzmaStatus status;
        SRes res = LzmaDecode(reinterpret_cast<Byte*>(block.data()), &destLen,
                              reinterpret_cast<const Byte*>(data.data() + pos + 17), &srcLen,
                              reinterpret_cast<const Byte*>(data.data() + pos + 12), LZMA_PROPS_SIZE,
                              LZMA_FINISH_ANY, &status, &alloc);
        // A block must decode to exactly its declared unpacked size, and a short result fails the
        // whole container.
        if (res != SZ_OK || destLen != unpacked)
            return false;
        out += block;
        pos += length;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    int err = 0;
    // ZIP_CHECKCONS asks libzip for consistency checks on open, so a damaged archive fails here.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!archive) {
        ADD_FAILURE() << "libzip cannot open " << path << " (" << err << ")";
        return entries;
    }
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) {
            ADD_FAILURE() << "libzip cannot open entry " << st.name << " of " << path;
            continue;
        }
        // Zero-size entries skip the read. An entry that cannot be opened is reported as a test
        // failure and left out of the result.
        zip_int64_t got = st.size ? zip_fread(file, data.data(), st.size) : 0;
        zip_fclose(file);
        EXPECT_EQ(got, static_cast<zip_int64_t>(st.size)) << st.name;
        entries.emplace_back(st.name, data);
    }
    zip_close(archive);
    return entries;
}

bool XdeltaDecode(const std::string& source, const std::string& delta, std::string& out,
                  const std::string& scratch) {
    const std::string deltaPath = scratch + "/decode.vcdiff";
    const std::string outPath = scratch + "/decode.out";
    WriteFile(deltaPath, delta);
    // Any earlier output is removed first, so a failed decode cannot leave stale bytes to be read
    // back.
    fs::remove(outPath);
    std::string log;
    int rc = RunProgram({"xdelta3", "-d", "-s", source, deltaPath, outPath}, &log);
    if (rc != 0) {
        ADD_FAILURE() << "xdelta3 -d failed: " << log;
        return false;
    }
    out = ReadFile(outPath);
    return true;
}

std::string Bytes(size_t size, uint32_t seed, bool noisy) {
    std::string out(size, '\0');
    // The seed is spread so that nearby seeds start far apart and seed 0 still starts at 1. The
    // same size, seed and mode always give the same bytes.
    uint32_t state = seed * 2654435761u + 1;
    static const char* const kWords[] = {"sword ", "shield ", "dragon ", "castle ", "potion ", "\n"};
    size_t i = 0;
    while (i < size) {
        state = state * 1664525u + 1013904223u;
        if (noisy) {
            // Noisy mode keeps the top byte of each state.
            out[i++] = static_cast<char>(state >> 24);
        } else {
            // Text mode appends one of six words per step, and the last word is cut short at size.
            for (const char* w = kWords[(state >> 16) % 6]; *w && i < size; ++w)
                out[i++] = *w;
        }
    }
    return out;
}

std::map<std::string, Tree> GameReleases() {
    std::map<std::string, Tree> releases;
    Tree v10;
    // Release 1.0 has eight files, including an empty one and names with a blank, a percent sign,
    // an underscore and UTF-8 bytes.
    v10["client/vortanis.exe"] = "game executable 1.0\n" + Bytes(3000, 1, true);
    v10["client/Data/level1.bin"] = Bytes(180000, 2, true);
    v10["client/Data/level2.bin"] = Bytes(60000, 3, false);
    v10["client/Data/old/legacy.dat"] = Bytes(5000, 4, true);
    v10["docs/readme.txt"] = "Read me, version 1.0\n";
    v10["docs/empty.txt"] = "";
    v10["Save Data/slot_1.sav"] = Bytes(2000, 5, false);
    v10["docs/\xE8\xAA\xAC\xE6\x98\x8E 100%.txt"] = "UTF-8 name, a blank and a percent sign\n";
    releases["1.0"] = v10;

    Tree v11 = v10;
    // The executable changes only in its first line.
    v11["client/vortanis.exe"] = "game executable 1.1\n" + Bytes(3000, 1, true);
    // A few bytes changed in a large noisy file: only a delta is small.
    v11["client/Data/level1.bin"].replace(90000, 6, "PATCH1");
    v11["client/Data/level2.bin"] = Bytes(64000, 6, false); // rewritten: whole
    v11.erase("client/Data/old/legacy.dat");                // the folder goes away
    v11["client/Data/level3.bin"] = Bytes(70000, 7, true);  // new
    v11.erase("docs/readme.txt");
    releases["1.1"] = v11;

    Tree v12 = v11;
    // For 1.2 another small change lands in level1.bin, level3.bin grows by 1000 bytes, the empty
    // file gets contents and a new file appears. Nothing is removed.
    v12["client/Data/level1.bin"].replace(10, 7, "PATCH12");
    v12["client/Data/level3.bin"].append(Bytes(1000, 8, true));
    v12["docs/empty.txt"] = "no longer empty\n";
    v12["docs/notes_new.txt"] = "New notes for 1.2\n";
    releases["1.2"] = v12;
    return releases;
}

} // namespace pubtest

namespace pubtest {

namespace {

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects only to loopback. A refused or failed connection closes the socket and returns -1.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

HttpAnswer HttpExchange(int port, const std::string& method, const std::string& target,
                        const std::string& body, const std::string& contentType) {
    HttpAnswer answer;
    int fd = Connect(port);
    if (fd < 0)
        return answer;
    // "Connection: close" makes the server end the exchange, and that is what ends the receive
    // loop below.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!contentType.empty())
        request += "Content-Type: " + contentType + "\r\n";
    // Only POST carries a Content-Length, so a body sent with any other method goes without one.
    if (method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL keeps a server that has already closed from raising SIGPIPE. A failed send
        // stops sending, but the reply is still read.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
        raw.append(buffer, static_cast<size_t>(n));
    close(fd);
    size_t headerEnd = raw.find("\r\n\r\n");
    // ok stays false unless both an HTTP/1.1 status line and the blank line ending the headers
    // arrived.
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headerEnd == std::string::npos)
        return answer;
    answer.ok = true;
    // atoi reads the digits after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    answer.status = std::atoi(raw.c_str() + 9);
    size_t pos = raw.find("\r\n") + 2;
    while (pos < headerEnd) {
        size_t end = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Names are lower-cased and values trimmed; a header repeated later overwrites the
            // earlier one.
            answer.headers[name] = Trim(line.substr(colon + 1));
        }
        pos = end + 2;
    }
    // The body is everything after the headers, whatever any Content-Length says.
    answer.body = raw.substr(headerEnd + 4);
    return answer;
}

std::string LauncherEncode(const std::string& path) {
    static const char* const kKeep = ":\\/.?&#@";
    std::string out;
    for (unsigned char c : path) {
        // The c < 0x80 test keeps isalnum from accepting bytes above 0x7F in any locale.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (std::strchr(kKeep, c) && c != 0) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

int FreePort() {
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The
    // socket is closed at once, so another process may take the port before the test uses it; a
    // failed bind gives 0.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool WaitForPort(int port) {
    // Up to 200 tries 50 ms apart, about ten seconds, before giving up.
    for (int i = 0; i < 200; ++i) {
        int fd = Connect(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(50 * 1000);
    }
    return false;
}

} // namespace pubtest
