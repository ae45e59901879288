// The launcher's hot paths against peer tools, run side by side on the same inputs. Prints
// medians, MB/s and ratios (ours / peer); time never decides success. A wrong result (a digest
// that differs from the peer's, a patched, decoded or downloaded file that differs) does.
#include "common/CurlGlobal.h"
#include "common/LzmaBlock.h"
#include "download/CAutoDownload_Curl.h"
#include "patch/KtChecksum.h"
#include "patch/KtPatcher.h"
#include "patch/KtPatcher_xdelta.h"
#include "tools/LzmaEntryPacker.h"

#include <httplib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// posix_spawnp takes the environment explicitly, so every child gets this process's own
// environment through this declaration.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t kMiB = size_t{1} << 20;

// Command-line settings. The sizes are in MiB and are multiplied by kMiB where the inputs are
// built.
struct Options {
    int nRuns = 5;
    size_t nDigestMiB = 256;
    size_t nPatchMiB = 64;
    size_t nLzmaMiB = 16;
    size_t nDownloadMiB = 256;
    // An empty value means main falls back to $TMPDIR, or to /tmp when that is unset or empty.
    std::string strBase; // where the work folder goes; "" = $TMPDIR or /tmp
    // ParseOptions stores this wrapped in commas, so main can look for ",name," as a whole item.
    std::string strOnly; // comma list of sections; "" = all
    bool bKeep = false;
    bool bSamples = false; // print every run's time too
};

// Deterministic inputs (splitmix64): the same bytes on every run and machine.
class Rng {
  public:
    explicit Rng(uint64_t nSeed) : m_nState(nSeed) {}
    // Each call advances the state by a fixed step and mixes it, so a given seed always yields the
    // same sequence of 64-bit values.
    uint64_t Next() {
        uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Copies whole 8-byte words, then part of one more value for the last n % 8 bytes. That final
    // draw also happens when the tail is empty, so filling 16 bytes uses three values, not two.
    void Fill(uint8_t* p, size_t n) {
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t v = Next();
            std::memcpy(p, &v, 8);
        }
        uint64_t v = Next();
        std::memcpy(p, &v, n);
    }

  private:
    uint64_t m_nState;
};

// Incompressible input. The seed picks the sequence, so each section gets the same bytes on every
// run.
Bytes RandomBytes(size_t n, uint64_t nSeed) {
    Bytes data(n);
    Rng(nSeed).Fill(data.data(), n);
    return data;
}

// Lines of words and numbers with an occasional run of noise: compresses about 3 to 4 times,
// like the text and table files a game ships.
Bytes CompressibleBytes(size_t n, uint64_t nSeed) {
    // The word list and the lines share one generator, so the output depends only on the seed.
    Rng rng(nSeed);
    std::vector<std::string> words(512);
    for (auto& word : words) {
        // Each word is 3 to 10 lowercase letters long.
        size_t nLen = 3 + rng.Next() % 8;
        for (size_t i = 0; i < nLen; ++i)
            word += static_cast<char>('a' + rng.Next() % 26);
    }
    Bytes data;
    // The last line or noise run may go past n; the spare capacity covers most of that overshoot
    // before the final resize cuts it back to exactly n.
    data.reserve(n + 2048);
    while (data.size() < n) {
        uint64_t r = rng.Next();
        // About one value in 256 starts a noise run of 16 to 527 random bytes instead of a line.
        // This is what keeps the data from compressing too well.
        if (r % 256 == 0) {
            size_t nNoise = 16 + (r >> 8) % 512;
            size_t nAt = data.size();
            data.resize(nAt + nNoise);
            rng.Fill(data.data() + nAt, nNoise);
            continue;
        }
        // One 64-bit value picks both words from separate bit fields and a number below 100000,
        // for example "abc_defgh = 4217\n".
        std::string line = words[r % words.size()] + "_" + words[(r >> 16) % words.size()] + " = " +
                           std::to_string((r >> 32) % 100000) + "\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(n);
    return data;
}

// The result is checked after close, so a short write or a failed flush on close also gives false.
bool WriteFile(const fs::path& path, const uint8_t* data, size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    out.close();
    return static_cast<bool>(out);
}

// Opening at the end lets tellg give the file size, so the buffer is sized once before a single
// read.
bool ReadFile(const fs::path& path, Bytes& data) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    data.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(in);
}

// False both when the file cannot be read and when its bytes differ in length or content.
bool FileEquals(const fs::path& path, const Bytes& expected) {
    Bytes data;
    return ReadFile(path, data) && data == expected;
}

// Seconds on the monotonic clock. Only differences between two calls mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Sample {
    double dSeconds = 0;
    // The figure is in KiB, as /usr/bin/time's %M prints it.
    long nMaxRssKiB = -1; // children run under /usr/bin/time only; -1 unknown
};

struct ChildRun {
    // False as well when the pipe, the spawn or the wait fails. In those cases the sample keeps
    // its defaults.
    bool bOk = false; // started and exited with 0
    Sample sample;
    std::string strOut;
};

const char* const kTimeProgram = "/usr/bin/time";

// Runs argv (PATH searched, no shell) with stdin and stderr on /dev/null and stdout captured or
// on /dev/null. With rssFile set, the child runs under /usr/bin/time, which writes its peak
// memory there: a child of ours would start from our own high-water mark (posix_spawn shares our
// memory until exec), so only a small parent gives the child's own figure.
ChildRun RunChild(const std::vector<std::string>& argv, bool bCapture, const fs::path& rssFile = fs::path()) {
    ChildRun run;
    std::vector<std::string> full;
    if (!rssFile.empty())
        full = {kTimeProgram, "-f", "%M", "-o", rssFile.string()};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const auto& arg : full)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    // The read end is close-on-exec so it does not leak into the child. The dup2 onto fd 1 gives
    // the child a copy without that flag.
    if (bCapture && pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (bCapture)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The time covers spawn, the child's whole run and its reaping, so it includes process
    // start-up cost.
    const double dStart = Now();
    pid_t pid = 0;
    int nError = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file.
    if (bCapture)
        close(fds[1]);
    if (nError != 0) {
        if (bCapture)
            close(fds[0]);
        return run;
    }
    // The output is drained completely before waitpid. A child writing more than the pipe holds
    // would otherwise block and never exit.
    if (bCapture) {
        char buffer[65536];
        for (;;) {
            // Reads interrupted by a signal are retried; any other error ends the capture with
            // what has arrived so far.
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                run.strOut.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(fds[0]);
    }
    int nStatus = 0;
    // The wait is retried on EINTR. Another failure returns with bOk false and no time set.
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR)
            return run;
    }
    run.sample.dSeconds = Now() - dStart;
    run.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    if (!rssFile.empty()) {
        std::ifstream in(rssFile);
        // A missing or unreadable file leaves -1, which the memory medians skip.
        if (!(in >> run.sample.nMaxRssKiB))
            run.sample.nMaxRssKiB = -1;
    }
    return run;
}

// Keeps only the text before the first blank, tab or line break. This drops md5sum's file name and
// the trailing newline of each tool.
std::string Trim(const std::string& text) {
    size_t nEnd = text.find_first_of(" \t\r\n");
    return text.substr(0, nEnd);
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct Row {
    std::string strName;
    std::string strPeer;
    // The payload is counted in bytes; PrintTable turns it into decimal MB per second.
    double dBytes = 0; // payload of one run, for MB/s
    // Set only when the samples carry peak-memory figures.
    bool bMemory = false;
    std::vector<Sample> ours;
    std::vector<Sample> peer;
};

// A side runs once; bCheck asks it to verify its result as well (done in the warm-up).
using Side = std::function<bool(Sample&, bool bCheck)>;

// One checked warm-up per side (page cache, lazy binding), then rounds that alternate ours and
// the peer, so that drifts of a shared machine hit both alike.
bool Measure(Row& row, int nRuns, const Side& ours, const Side& peer) {
    // The warm-up results are checked but never stored. Only the timed rounds below reach row.ours
    // and row.peer.
    Sample sample;
    if (!ours(sample, true)) {
        std::fprintf(stderr, "%s: ours failed or gave a wrong result\n", row.strName.c_str());
        return false;
    }
    if (!peer(sample, true)) {
        std::fprintf(stderr, "%s: %s failed or gave a wrong result\n", row.strName.c_str(),
                     row.strPeer.c_str());
        return false;
    }
    for (int i = 0; i < nRuns; ++i) {
        // A failure in a timed round also aborts the row, but with no message of its own, since
        // only the warm-up checks correctness.
        if (!ours(sample, false))
            return false;
        row.ours.push_back(sample);
        if (!peer(sample, false))
            return false;
        row.peer.push_back(sample);
    }
    return true;
}

// Times an in-process side.
template <typename F> bool Timed(Sample& sample, F&& body) {
    // Only the body is timed; the result checks the callers run afterwards stay outside the
    // measurement.
    const double dStart = Now();
    bool bOk = body();
    sample.dSeconds = Now() - dStart;
    return bOk;
}

// The values are taken by copy because they are sorted. An even count averages the middle pair,
// for example {1, 4, 2, 3} gives (2 + 3) / 2 = 2.5. No values give 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianSeconds(const std::vector<Sample>& samples) {
    std::vector<double> values;
    for (const auto& s : samples)
        values.push_back(s.dSeconds);
    return Median(values);
}

// Samples with -1 are skipped, so the median covers only runs whose figure was read. For example,
// 51200 KiB becomes 50.0 MiB.
double MedianRssMiB(const std::vector<Sample>& samples) {
    std::vector<double> values;
    for (const auto& s : samples) {
        if (s.nMaxRssKiB >= 0)
            values.push_back(s.nMaxRssKiB / 1024.0);
    }
    return Median(values);
}

std::string MiBText(size_t nMiB) {
    return std::to_string(nMiB) + " MiB";
}

// --- 1. File digests ----------------------------------------------------------------------

// Our CRC text is the register's bytes in little-endian order ("2639F4CB" for "123456789"),
// zlib prints the number ("CBF43926").
std::string SwapHexBytes(const std::string& hex) {
    // Walks pairs of hex digits from the end, so "CBF43926" becomes "2639F4CB". With an odd length
    // the first digit is dropped.
    std::string out;
    for (size_t i = hex.size(); i >= 2; i -= 2)
        out += hex.substr(i - 2, 2);
    return out;
}

// The file is read in 1 MiB pieces, so the peer's memory does not grow with the file size.
const char* const kPythonCrc = "import sys, zlib\n"
                               "c = 0\n"
                               "with open(sys.argv[1], 'rb') as f:\n"
                               "    for b in iter(lambda: f.read(1 << 20), b''):\n"
                               "        c = zlib.crc32(b, c)\n"
                               "print('%08X' % c)\n";

bool BenchDigests(const Options& opt, const fs::path& dir, std::vector<Row>& rows) {
    const fs::path file = dir / "digest.bin";
    {
        // The buffer lives only inside this block, so the benchmark process does not hold the
        // whole file while the children run.
        Bytes data = RandomBytes(opt.nDigestMiB * kMiB, 1);
        if (!WriteFile(file, data.data(), data.size()))
            return false;
    }
    struct Kind {
        const char* pszName;
        const char* pszArg;
        std::string strPeer;
        std::vector<std::string> peerArgv;
    };
    const Kind kinds[] = {
        {"MD5 file", "md5", "md5sum", {"md5sum", file.string()}},
        {"CRC-32 file", "crc", "python3 zlib.crc32", {"python3", "-c", kPythonCrc, file.string()}},
    };
    // Without /usr/bin/time, rssFile stays empty and RunChild runs the programs directly. The
    // row's memory flag then stays false.
    const bool bMemory = ::access(kTimeProgram, X_OK) == 0;
    if (!bMemory)
        std::printf("  peak memory: not measured, %s not found\n", kTimeProgram);
    // Both sides write their peak memory into the same file, and each run overwrites it before it
    // is read.
    const fs::path rssFile = bMemory ? dir / "maxrss.txt" : fs::path();
    for (const Kind& kind : kinds) {
        Row row{std::string(kind.pszName) + " " + MiBText(opt.nDigestMiB),
                kind.strPeer,
                static_cast<double>(opt.nDigestMiB * kMiB),
                bMemory,
                {},
                {}};
        std::string strOurs, strPeer;
        // This side ignores bCheck and only records its digest. The comparison happens in the
        // peer's lambda, which always runs after it.
        auto ours = [&](Sample& sample, bool) {
            ChildRun run = RunChild({KT_BENCH_DIGEST_CHILD, kind.pszArg, file.string()}, true, rssFile);
            sample = run.sample;
            strOurs = Trim(run.strOut);
            return run.bOk;
        };
        auto peer = [&](Sample& sample, bool bCheck) {
            ChildRun run = RunChild(kind.peerArgv, true, rssFile);
            sample = run.sample;
            // md5sum prints lowercase hex and Python is asked for uppercase, so both are
            // upper-cased to match our text. The CRC is also reordered to our byte order.
            strPeer = Upper(Trim(run.strOut));
            if (std::strcmp(kind.pszArg, "crc") == 0)
                strPeer = SwapHexBytes(strPeer);
            // The peer runs after ours in every round, so this compares the two of the round.
            return run.bOk && (!bCheck || (!strPeer.empty() && strPeer == strOurs));
        };
        if (!Measure(row, opt.nRuns, ours, peer))
            return false;
        // This repeats the comparison on the last timed round, whose results the lambdas left
        // behind.
        if (strOurs != strPeer) {
            std::fprintf(stderr, "%s: ours %s, peer %s\n", row.strName.c_str(), strOurs.c_str(),
                         strPeer.c_str());
            return false;
        }
        rows.push_back(std::move(row));
    }
    return true;
}

// --- 2. Patch application -----------------------------------------------------------------

bool BenchPatchCase(const Options& opt, const fs::path& dir, size_t nSize, const std::string& strSize,
                    std::vector<Row>& rows) {
    // The file names carry the size, so the two cases share one folder without clashing.
    const fs::path base = dir / ("patch-" + std::to_string(nSize));
    const fs::path source = base.string() + "-old.bin", target = base.string() + "-new.bin";
    const fs::path delta = base.string() + ".vcdiff", outOurs = base.string() + "-ours.bin";
    const fs::path outPeer = base.string() + "-peer.bin";
    Bytes expected;
    {
        // Seed 2 gives the old file and seed 3 gives the changes, so both are the same on every
        // run.
        Bytes old = RandomBytes(nSize, 2);
        expected = old;
        // A few places changed, one insertion and one removal, as a game update does to a pack.
        Rng rng(3);
        // Eight regions of min(4096, nSize / 16) bytes are overwritten at odd sixteenths. For 64
        // MiB that is 4096 bytes at 4, 12, ..., 60 MiB; for 256 KiB it is 4096 bytes at 16, 48,
        // ..., 240 KiB.
        for (size_t k = 0; k < 8; ++k)
            rng.Fill(expected.data() + (2 * k + 1) * (nSize / 16), std::min<size_t>(4096, nSize / 16));
        Bytes inserted(1000);
        rng.Fill(inserted.data(), inserted.size());
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(nSize / 3), inserted.begin(),
                        inserted.end());
        // The removal is placed after the insertion has shifted the data by 1000 bytes, so the new
        // file is nSize + 500 bytes long.
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(2 * nSize / 3),
                       expected.begin() + static_cast<std::ptrdiff_t>(2 * nSize / 3 + 500));
        if (!WriteFile(source, old.data(), old.size()) ||
            !WriteFile(target, expected.data(), expected.size()))
            return false;
    }
    // The source window must hold the whole old file, else the delta copies nothing.
    size_t nWindow = size_t{64} << 20;
    // The window doubles from 64 MiB until it is at least the file size, for example 100 MiB gives
    // 128 MiB.
    while (nWindow < nSize)
        nWindow <<= 1;
    // The delta is made once by the xdelta3 program, outside the timing. Both sides then decode
    // the same file.
    if (!RunChild({"xdelta3", "-f", "-e", "-B", std::to_string(nWindow), "-s", source.string(),
                   target.string(), delta.string()},
                  false)
             .bOk) {
        std::fprintf(stderr, "xdelta3 -e failed\n");
        return false;
    }
    // The delta size shows how much the small edits cost; it is printed for information only.
    std::printf("  delta: %lld bytes for %s\n", static_cast<long long>(fs::file_size(delta)),
                strSize.c_str());

    // The throughput is measured against the patched output size, which is larger than the old
    // file.
    Row row{"xdelta apply " + strSize, "xdelta3 -d", static_cast<double>(expected.size()), false, {}, {}};
    auto ours = [&](Sample& sample, bool bCheck) {
        bool bOk = Timed(sample, [&] {
            return GetXdeltaPatcher()->ApplyDelta(source.string(), delta.string(), outOurs.string()) ==
                   KT_PATCHER_SUCCESS;
        });
        return bOk && (!bCheck || FileEquals(outOurs, expected));
    };
    // The same argument vector as the wrapper's, and the same removal of a stale output.
    auto peer = [&](Sample& sample, bool bCheck) {
        bool bOk = Timed(sample, [&] {
            ::unlink(outPeer.c_str());
            return RunChild(
                       KtPatcher_xdelta::DecodeArguments(source.string(), delta.string(), outPeer.string()),
                       false)
                .bOk;
        });
        return bOk && (!bCheck || FileEquals(outPeer, expected));
    };
    if (!Measure(row, opt.nRuns, ours, peer))
        return false;
    rows.push_back(std::move(row));
    return true;
}

// The large file shows throughput; the small one what each call costs beyond the program's own
// work, which is what an update of many small files pays again and again.
bool BenchPatch(const Options& opt, const fs::path& dir, std::vector<Row>& rows) {
    return BenchPatchCase(opt, dir, opt.nPatchMiB * kMiB, MiBText(opt.nPatchMiB), rows) &&
           BenchPatchCase(opt, dir, 256 * 1024, "256 KiB", rows);
}

// --- 3. LZMA block decode -----------------------------------------------------------------

uint32_t ReadLe32(const uint8_t* p) {
    // Assembles the four bytes little-endian regardless of the host's byte order, for example 01
    // 00 00 00 gives 1.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool BenchLzma(const Options& opt, const fs::path& dir, std::vector<Row>& rows) {
    // Compressible input, as the packer is meant for game text and tables. Seed 4 keeps it fixed.
    const Bytes data = CompressibleBytes(opt.nLzmaMiB * kMiB, 4);
    const size_t nBlock = kDefaultLzmaBlockSize;
    // This is the ceiling of size / block, so a partial last block still counts. The encoding
    // below passes it a shorter length.
    const size_t nBlocks = (data.size() + nBlock - 1) / nBlock;
    // The publisher's own encoder (LZMA SDK), two blocks at a time.
    std::vector<std::string> records(nBlocks);
    // The flags use char rather than bool, because vector<bool> packs bits and two threads writing
    // neighbouring flags would touch the same byte.
    std::vector<char> encoded(nBlocks, 0);
    const double dStart = Now();
    // At most two threads run at a time. Each batch is joined before the next starts, and each
    // thread writes only its own record and flag.
    for (size_t first = 0; first < nBlocks; first += 2) {
        std::vector<std::thread> workers;
        for (size_t i = first; i < std::min(first + 2, nBlocks); ++i) {
            workers.emplace_back([&, i] {
                size_t nLen = std::min(nBlock, data.size() - i * nBlock);
                encoded[i] = EncodeLzmaBlock(data.data() + i * nBlock, nLen, records[i]);
            });
        }
        for (auto& worker : workers)
            worker.join();
    }
    const fs::path container = dir / "blocks.lzb";
    std::vector<std::string> peerArgv = {"xz", "--format=lzma", "-dc"};
    std::string strAll;
    for (size_t i = 0; i < nBlocks; ++i) {
        // Any block that failed to encode fails the whole section before anything is timed.
        if (!encoded[i])
            return false;
        strAll += records[i];
        // The same raw stream as a .lzma file: 5 property bytes, the unpacked size (64-bit LE), the stream.
        std::string strAlone = records[i].substr(12, 5);
        // As this code reads a record, bytes 4 to 7 hold the unpacked size, 8 to 11 the record
        // length, 12 to 16 the properties, and the compressed stream follows.
        const uint64_t nUnpacked = ReadLe32(reinterpret_cast<const uint8_t*>(records[i].data()) + 4);
        for (int b = 0; b < 8; ++b)
            strAlone += static_cast<char>((nUnpacked >> (8 * b)) & 0xFF);
        strAlone += records[i].substr(17);
        const fs::path alone = dir / ("block" + std::to_string(i) + ".lzma");
        if (!WriteFile(alone, reinterpret_cast<const uint8_t*>(strAlone.data()), strAlone.size()))
            return false;
        // xz gets every block file in one call and writes their decoded bytes one after another,
        // which matches the container's order.
        peerArgv.push_back(alone.string());
    }
    if (!WriteFile(container, reinterpret_cast<const uint8_t*>(strAll.data()), strAll.size()))
        return false;
    // The encode time is shown for information; it is not part of any row.
    std::printf("  LZMA: %zu block(s) of at most %zu MiB, %zu -> %zu bytes, encoded in %.1f s\n", nBlocks,
                nBlock / kMiB, data.size(), strAll.size(), Now() - dStart);

    Row row{"LZMA decode " + MiBText(opt.nLzmaMiB),
            "xz --format=lzma -dc",
            static_cast<double>(data.size()),
            false,
            {},
            {}};
    // As an entry is unpacked: read the container, decode record after record.
    auto ours = [&](Sample& sample, bool bCheck) {
        bool bSame = true;
        // The read of the container is inside the timing, as when an entry is unpacked from disk.
        bool bOk = Timed(sample, [&] {
            Bytes file;
            if (!ReadFile(container, file))
                return false;
            size_t nAt = 0, nOut = 0;
            // The loop stops when fewer than 17 bytes remain, the smallest record this code
            // accepts. Leftover bytes then fail the check below that the end was reached exactly.
            while (nAt + 17 <= file.size()) {
                const size_t nLen = ReadLe32(file.data() + nAt + 8);
                const uint8_t* pOut = nullptr;
                size_t nOutLen = 0;
                // A declared length below the header size, or one running past the file, is
                // rejected before decoding.
                if (nLen < 17 || nAt + nLen > file.size() ||
                    !LzmaDecodeBlock(file.data() + nAt, nLen, &pOut, &nOutLen))
                    return false;
                // The comparison with the input runs only in the warm-up, so timed rounds measure
                // decoding alone. The bound keeps memcmp inside the input.
                if (bCheck)
                    bSame = bSame && nOut + nOutLen <= data.size() &&
                            std::memcmp(pOut, data.data() + nOut, nOutLen) == 0;
                nAt += nLen;
                nOut += nOutLen;
            }
            // Success needs the records to fill the file exactly and the output to add up to the
            // input size.
            return nAt == file.size() && nOut == data.size();
        });
        return bOk && bSame;
    };
    auto peer = [&](Sample& sample, bool bCheck) {
        // The output is captured only for the checked warm-up; in timed rounds it goes to
        // /dev/null instead of a pipe.
        ChildRun run = RunChild(peerArgv, bCheck);
        sample = run.sample;
        return run.bOk && (!bCheck || (run.strOut.size() == data.size() &&
                                       std::memcmp(run.strOut.data(), data.data(), data.size()) == 0));
    };
    if (!Measure(row, opt.nRuns, ours, peer))
        return false;
    rows.push_back(std::move(row));
    return true;
}

// --- 4. Download --------------------------------------------------------------------------

bool BenchDownload(const Options& opt, const fs::path& dir, std::vector<Row>& rows) {
    const char* const kCurl = "/usr/bin/curl";
    // A missing curl program counts as a passed section with no row, so the other results still
    // stand.
    if (::access(kCurl, X_OK) != 0) {
        std::printf("  download: skipped, %s not found (the curl program is the peer)\n", kCurl);
        return true;
    }
    // Seed 5 keeps the download body the same on every run.
    const Bytes data = RandomBytes(opt.nDownloadMiB * kMiB, 5);
    // The body comes from memory, so the server costs both sides the same and little.
    httplib::Server server;
    server.Get("/game.pak", [&data](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(data.size(), "application/octet-stream",
                                 [&data](size_t nOffset, size_t nLength, httplib::DataSink& sink) {
                                     // Each call sends at most 1 MiB from the requested offset.
                                     // The server calls again with a later offset until the whole
                                     // length has gone out.
                                     return sink.write(reinterpret_cast<const char*>(data.data()) + nOffset,
                                                       std::min(nLength, kMiB));
                                 });
    });
    // The server binds to a free port on the loopback interface only; zero or a negative value
    // means it could not bind.
    const int nPort = server.bind_to_any_port("127.0.0.1");
    if (nPort <= 0)
        return false;
    std::thread listener([&server] { server.listen_after_bind(); });
    // The first request waits until the listener thread is really serving.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(nPort) + "/game.pak";

    // The downloader receives into temp_d/ below the working directory.
    const fs::path work = dir / "download";
    fs::create_directories(work / "temp_d");
    // The previous working directory is restored after the runs, so later sections keep working in
    // the work folder.
    const fs::path oldCwd = fs::current_path();
    fs::current_path(work);
    const fs::path outOurs = work / "ours.pak", outPeer = work / "peer.pak";

    // The library is acquired once around every run and released after them, so no download pays
    // the global set-up.
    bool bResult = CurlGlobalAcquire();
    Row row{"download " + MiBText(opt.nDownloadMiB), "curl", static_cast<double>(data.size()), false, {}, {}};
    auto ours = [&](Sample& sample, bool bCheck) {
        // The old output is removed before timing, so each run starts from nothing and the check
        // cannot pass on a previous file.
        fs::remove(outOurs);
        bool bOk = Timed(sample, [&] {
            CAutoDownload_Curl download;
            if (!download.Start(strUrl, outOurs.string(), nullptr, 1))
                return false;
            download.Run();
            download.WaitDone(false);
            // Success is judged by the final phase of the downloader's state after waiting, not by
            // the Start call alone.
            const bool bDone = AdsPhase(download.GetState()) == ADS_PHASE_FINISHED;
            download.Reset();
            return bDone;
        });
        return bOk && (!bCheck || FileEquals(outOurs, data));
    };
    auto peer = [&](Sample& sample, bool bCheck) {
        fs::remove(outPeer);
        // -f makes curl exit with an error on an HTTP failure status, which RunChild reports as
        // failure.
        ChildRun run = RunChild({kCurl, "-s", "-f", "-o", outPeer.string(), strUrl}, false);
        sample = run.sample;
        return run.bOk && (!bCheck || FileEquals(outPeer, data));
    };
    bResult = bResult && Measure(row, opt.nRuns, ours, peer);
    // The clean-up runs whether or not the measurement passed: the library is released, the server
    // stopped and its thread joined, and the directory restored.
    CurlGlobalRelease();
    server.stop();
    listener.join();
    fs::current_path(oldCwd);
    if (bResult)
        rows.push_back(std::move(row));
    return bResult;
}

// --- Report -------------------------------------------------------------------------------

void PrintTable(const Options& opt, const std::vector<Row>& rows) {
    // MB/s is computed with 1e6 bytes per MB, while sizes elsewhere are given in MiB.
    std::printf("\nTime: median of %d runs; ratio = ours / peer (below 1: ours faster)\n", opt.nRuns);
    std::printf("%-24s %-22s %9s %9s %7s %10s %10s\n", "row", "peer", "ours s", "peer s", "ratio",
                "ours MB/s", "peer MB/s");
    for (const Row& row : rows) {
        const double dOurs = MedianSeconds(row.ours), dPeer = MedianSeconds(row.peer);
        // A peer median of 0 prints a ratio of 0 instead of dividing by zero.
        std::printf("%-24s %-22s %9.3f %9.3f %7.2f %10.1f %10.1f\n", row.strName.c_str(), row.strPeer.c_str(),
                    dOurs, dPeer, dPeer > 0 ? dOurs / dPeer : 0.0, row.dBytes / dOurs / 1e6,
                    row.dBytes / dPeer / 1e6);
    }
    if (opt.bSamples) {
        std::printf("\nEvery run, seconds (ours | peer)\n");
        for (const Row& row : rows) {
            std::printf("%-24s", row.strName.c_str());
            for (const auto& s : row.ours)
                std::printf(" %.3f", s.dSeconds);
            std::printf(" |");
            for (const auto& s : row.peer)
                std::printf(" %.3f", s.dSeconds);
            std::printf("\n");
        }
    }
    // The memory table and its header appear only if at least one row measured memory. The header
    // is printed before the first such row.
    bool bAny = false;
    for (const Row& row : rows) {
        if (!row.bMemory)
            continue;
        if (!bAny) {
            // %% prints a literal percent sign, so the header reads "-f %M".
            std::printf("\nPeak memory of the process (/usr/bin/time -f %%M), median; ratio = ours / peer\n");
            std::printf("%-24s %-22s %9s %9s %7s\n", "row", "peer", "ours MiB", "peer MiB", "ratio");
            bAny = true;
        }
        const double dOurs = MedianRssMiB(row.ours), dPeer = MedianRssMiB(row.peer);
        std::printf("%-24s %-22s %9.1f %9.1f %7.2f\n", row.strName.c_str(), row.strPeer.c_str(), dOurs, dPeer,
                    dPeer > 0 ? dOurs / dPeer : 0.0);
    }
}

void Usage(const char* pszProgram) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--digest-mib N] [--patch-mib N] [--lzma-mib N] [--download-mib N]\n"
                 "          [--dir BASE] [--only digest,patch,lzma,download] [--keep] [--samples]\n",
                 pszProgram);
}

// Accepts only a whole base-10 number in [nMin, nMax]. An empty string, trailing characters or a
// value beyond the range of unsigned long long (errno set) fail.
bool ParseSize(const char* pszText, size_t nMin, size_t nMax, size_t& nValue) {
    char* pEnd = nullptr;
    // errno is cleared first, so a leftover value from an earlier call cannot look like an
    // overflow.
    errno = 0;
    unsigned long long n = std::strtoull(pszText, &pEnd, 10);
    if (errno != 0 || pEnd == pszText || *pEnd != '\0' || n < nMin || n > nMax)
        return false;
    nValue = static_cast<size_t>(n);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& opt) {
    // --runs is parsed as a size like the others and narrowed to int at the end. Its limit of 1000
    // fits easily.
    size_t nRuns = static_cast<size_t>(opt.nRuns);
    const struct {
        const char* pszName;
        size_t* pValue;
        size_t nMax;
    } sizes[] = {{"--runs", &nRuns, 1000},
                 {"--digest-mib", &opt.nDigestMiB, 65536},
                 {"--patch-mib", &opt.nPatchMiB, 4096},
                 {"--lzma-mib", &opt.nLzmaMiB, 4096},
                 {"--download-mib", &opt.nDownloadMiB, 65536}};
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // These two are the only flags without a value. Every other option consumes the next
        // argument.
        if (strArg == "--keep" || strArg == "--samples") {
            (strArg == "--keep" ? opt.bKeep : opt.bSamples) = true;
            continue;
        }
        // An option given last without its value makes the whole command line invalid.
        if (i + 1 >= argc)
            return false;
        const char* pszValue = argv[++i];
        if (strArg == "--dir") {
            opt.strBase = pszValue;
        } else if (strArg == "--only") {
            // The list is stored as ",patch,lzma,", so main's search for ",lzma," matches the item
            // while ",digest," does not. A repeated --only replaces the earlier list.
            opt.strOnly.assign(",").append(pszValue).append(",");
        } else {
            auto it = std::find_if(std::begin(sizes), std::end(sizes),
                                   [&](const auto& size) { return strArg == size.pszName; });
            // Unknown options and sizes out of range both end parsing. A repeated size option
            // keeps its last value.
            if (it == std::end(sizes) || !ParseSize(pszValue, 1, it->nMax, *it->pValue))
                return false;
        }
    }
    opt.nRuns = static_cast<int>(nRuns);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        Usage(argv[0]);
        return 2;
    }
    std::string strBase = opt.strBase;
    if (strBase.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        strBase = pszTmp && *pszTmp ? pszTmp : "/tmp";
    }
    std::string strTemplate = (fs::path(strBase) / "kt-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, which then holds the
    // name of the new folder.
    if (::mkdtemp(strTemplate.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a work folder below %s: %s\n", strBase.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const fs::path dir = strTemplate;
    // The patcher and the downloader log failures to Launch.log in the working directory.
    fs::current_path(dir);
    std::printf("work folder %s\n", dir.c_str());

    struct Section {
        const char* pszName;
        bool (*pRun)(const Options&, const fs::path&, std::vector<Row>&);
    };
    const Section sections[] = {
        {"digest", BenchDigests}, {"patch", BenchPatch}, {"lzma", BenchLzma}, {"download", BenchDownload}};
    std::vector<Row> rows;
    bool bOk = true;
    // Sections run in this fixed order whatever the order in --only. A failed section does not
    // stop the later ones.
    for (const Section& section : sections) {
        std::string strKey = ",";
        strKey.append(section.pszName).append(",");
        if (!opt.strOnly.empty() && opt.strOnly.find(strKey) == std::string::npos)
            continue;
        std::printf("%s ...\n", section.pszName);
        std::fflush(stdout);
        bool bSection = false;
        // An exception from a section is printed and counted as that section failing.
        try {
            bSection = section.pRun(opt, dir, rows);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        if (!bSection) {
            std::fprintf(stderr, "section %s failed\n", section.pszName);
            bOk = false;
        }
    }
    // The table is printed even after failures, with the rows that did complete.
    PrintTable(opt, rows);
    // The process leaves the work folder before it may remove it, and does not run inside a
    // deleted folder.
    fs::current_path("/");
    if (!opt.bKeep) {
        std::error_code ec;
        // The error code keeps a failed removal from throwing at exit.
        fs::remove_all(dir, ec);
    }
    // Exit code 0 means every chosen section passed, 1 that one failed or the work folder could
    // not be made, and 2 that the options were invalid.
    return bOk ? 0 : 1;
}
