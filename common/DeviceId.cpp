#include "common/DeviceId.h"

#include "patch/KtChecksum.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Telemetry threads may ask for the identifier at the same time; they must all agree on one.
// Never destroyed: a detached event thread may still hold it while the process ends.
std::mutex& DeviceIdMutex() {
    static std::mutex* s_pMutex = new std::mutex;
    return *s_pMutex;
}

constexpr size_t kRegistryBufferBytes = 256;

// sysfs attributes and udev records are a few lines each.
constexpr size_t kMaxSourceFileBytes = 64 * 1024;

bool ReadWholeFile(const std::filesystem::path& path, std::string& data) {
    return platform::ReadFileLimited(path.string(), kMaxSourceFileBytes, data);
}

std::string TrimLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsZeroMac(const unsigned char* mac) {
    return std::all_of(mac, mac + 6, [](unsigned char b) { return b == 0; });
}

std::string FormatMac(const unsigned char* mac) {
    char text[32];
    std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// "aa:bb:cc:dd:ee:ff" exactly; longer hardware addresses (InfiniBand and the like) do not qualify.
bool ParseSysfsMac(const std::string& text, unsigned char* mac) {
    if (text.size() != 17)
        return false;
    for (int i = 0; i < 6; ++i) {
        const int hi = HexDigitValue(text[i * 3]);
        const int lo = HexDigitValue(text[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':'))
            return false;
        mac[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

std::vector<std::string> SortedEntryNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool IsLoopbackInterface(const std::filesystem::path& ifDir, const std::string& name) {
    if (name == "lo")
        return true;
    std::string text;
    if (ReadWholeFile(ifDir / "flags", text) && (std::strtoul(text.c_str(), nullptr, 16) & IFF_LOOPBACK) != 0)
        return true;
    return ReadWholeFile(ifDir / "type", text) && std::strtoul(text.c_str(), nullptr, 10) == ARPHRD_LOOPBACK;
}

// When /sys is not mounted (some containers), the kernel still lists link-layer addresses.
std::string MacFromInterfaceList() {
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return std::string();
    std::vector<std::pair<std::string, std::string>> candidates;
    for (ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET ||
            (p->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* pLink = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
        if (pLink->sll_halen != 6 || IsZeroMac(pLink->sll_addr))
            continue;
        candidates.emplace_back(p->ifa_name != nullptr ? p->ifa_name : "", FormatMac(pLink->sll_addr));
    }
    freeifaddrs(pList);
    if (candidates.empty())
        return std::string();
    std::sort(candidates.begin(), candidates.end());
    return candidates.front().second;
}

// Block devices that are not fixed disks of their own: loop files, RAM disks, compressed swap,
// device-mapper views of other disks, optical and floppy drives.
bool IsExcludedDiskName(const std::string& name) {
    static const char* const kPrefixes[] = {"loop", "ram", "zram", "dm-", "sr", "fd", "nbd"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

std::vector<std::filesystem::path> FixedDisks(const std::string& sysBlockDir) {
    std::vector<std::filesystem::path> disks;
    for (const std::string& name : SortedEntryNames(sysBlockDir)) {
        if (IsExcludedDiskName(name))
            continue;
        const std::filesystem::path dir = std::filesystem::path(sysBlockDir) / name;
        std::string removable;
        if (ReadWholeFile(dir / "removable", removable) && TrimLineEnd(removable) == "1")
            continue;
        disks.push_back(dir);
    }
    return disks;
}

// The serial attribute of SCSI/ATA/NVMe devices, or of the disk itself (virtio).
std::string SerialFromSysfsAttribute(const std::filesystem::path& disk) {
    std::string text;
    if (ReadWholeFile(disk / "device" / "serial", text) || ReadWholeFile(disk / "serial", text))
        return text;
    return std::string();
}

// udev keeps the serial it read from the drive in its database, readable without privileges.
std::string SerialFromUdev(const std::filesystem::path& disk, const std::string& udevDataDir) {
    std::string dev;
    std::string record;
    if (!ReadWholeFile(disk / "dev", dev))
        return std::string();
    // udev names a block device's record "b<major>:<minor>".
    std::string name(1, 'b');
    name += TrimLineEnd(dev);
    if (!ReadWholeFile(std::filesystem::path(udevDataDir) / name, record))
        return std::string();
    static const std::string kKey = "E:ID_SERIAL_SHORT=";
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kKey, 0) == 0)
            return line.substr(kKey.size());
    }
    return std::string();
}

// The unit serial number page of SCSI inquiry data: 4 header bytes, then the serial.
std::string SerialFromVpdPage80(const std::filesystem::path& disk) {
    std::string page;
    if (!ReadWholeFile(disk / "device" / "vpd_pg80", page) || page.size() < 4 ||
        static_cast<unsigned char>(page[1]) != 0x80)
        return std::string();
    const size_t length = (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
    return page.substr(4, length);
}

size_t Utf16Units(const std::wstring& text) {
    size_t units = 0;
    for (wchar_t c : text)
        units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}

} // namespace

std::wstring GetDeviceId() {
    std::lock_guard<std::mutex> lock(DeviceIdMutex());
    std::wstring strStored;
    ReadRegistryText(DeviceIdValueName, GameSettingsKey, strStored);
    if (!strStored.empty())
        return strStored;

    std::wstring strId = L"UNITYPC";
    strId += L'\x02';
    strId += BuildDeviceFingerprint();
    strId += L'\x02';
    strId += NewGuidText();
    // A failed write only means a new identifier next time; the record still gets this one.
    WriteRegistryValue(DeviceIdValueName, strId, platform::kRegBinary, GameSettingsKey);
    return strId;
}

std::wstring GetGclid() {
    std::wstring strValue;
    ReadRegistryText(GclidValueName, GameSettingsKey, strValue);
    if (strValue.empty())
        return std::wstring();
    return std::wstring(L"gclid") + L'\x02' + strValue;
}

std::wstring BuildDeviceFingerprint() {
    const std::wstring strJoint =
        platform::Utf8ToWideString(GetMacAddressText()) + platform::Utf8ToWideString(GetDiskSerialText());
    std::string strHex;
    if (!GetSha1Checksum()->StringToHex(platform::WideToUtf8String(strJoint), strHex))
        return std::wstring();
    return platform::Utf8ToWideString(strHex);
}

// No "ipconfig" here: the kernel lists every interface's hardware address in sysfs, readable
// without privileges and without starting a program.
std::string GetMacAddressText() {
    std::string strMac = GetMacAddressTextFrom("/sys/class/net");
    if (strMac.empty())
        strMac = MacFromInterfaceList();
    return strMac;
}

std::string GetMacAddressTextFrom(const std::string& sysClassNetDir) {
    // Sorted by name so that the same machine always picks the same interface.
    for (const std::string& name : SortedEntryNames(sysClassNetDir)) {
        const std::filesystem::path ifDir = std::filesystem::path(sysClassNetDir) / name;
        if (IsLoopbackInterface(ifDir, name))
            continue;
        std::string text;
        unsigned char mac[6];
        if (!ReadWholeFile(ifDir / "address", text) || !ParseSysfsMac(TrimLineEnd(text), mac) ||
            IsZeroMac(mac))
            continue;
        return FormatMac(mac);
    }
    return std::string();
}

// No drive IDENTIFY here: that needs raw device access (root). The kernel and udev publish the
// serial the drive reported, readable by any user.
std::string GetDiskSerialText() {
    return GetDiskSerialTextFrom("/sys/block", "/run/udev/data");
}

std::string GetDiskSerialTextFrom(const std::string& sysBlockDir, const std::string& udevDataDir) {
    const std::vector<std::filesystem::path> disks = FixedDisks(sysBlockDir);
    std::string strSerial;
    // Each source over all disks before the next source, as the drive queries did.
    for (const auto& disk : disks) {
        if (AcceptDiskSerial(SerialFromSysfsAttribute(disk), strSerial))
            return strSerial;
    }
    for (const auto& disk : disks) {
        if (AcceptDiskSerial(SerialFromUdev(disk, udevDataDir), strSerial))
            return strSerial;
    }
    for (const auto& disk : disks) {
        if (AcceptDiskSerial(SerialFromVpdPage80(disk), strSerial))
            return strSerial;
    }
    return std::string();
}

bool AcceptDiskSerial(const std::string& raw, std::string& serial) {
    size_t first = 0;
    size_t last = raw.size();
    while (first < last && !IsAsciiAlnum(static_cast<unsigned char>(raw[first])))
        ++first;
    while (last > first && !IsAsciiAlnum(static_cast<unsigned char>(raw[last - 1])))
        --last;
    if (first == last)
        return false;
    serial = raw.substr(first, last - first);
    return true;
}

std::wstring NewGuidText() {
    // A version-4 GUID is random bytes, so the kernel's random source suffices (no uuid library);
    // /dev/urandom when getrandom is unavailable.
    unsigned char b[16];
    if (getrandom(b, sizeof(b), 0) != static_cast<ssize_t>(sizeof(b))) {
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::wstring();
        const ssize_t n = read(fd, b, sizeof(b));
        close(fd);
        if (n != static_cast<ssize_t>(sizeof(b)))
            return std::wstring();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant

    const unsigned long data1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    const unsigned data2 = (b[4] << 8) | b[5];
    const unsigned data3 = (b[6] << 8) | b[7];
    char text[40];
    std::snprintf(text, sizeof(text), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1, data2,
                  data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return platform::Utf8ToWideString(text);
}

int ReadRegistryText(const std::string& valueName, const std::string& keyPath, std::wstring& text) {
    platform::RegValue value;
    if (!platform::RegReadValue(platform::RegHive::CurrentUser, keyPath, valueName, value))
        return -1;

    // The value is read into a 256-byte buffer; what does not fit counts as absent.
    switch (value.type) {
    case platform::kRegBinary: {
        if (value.bytes.size() > kRegistryBufferBytes)
            return -1;
        const auto zero = std::find(value.bytes.begin(), value.bytes.end(), 0);
        text = platform::Utf8ToWideString(std::string(value.bytes.begin(), zero));
        break;
    }
    case platform::kRegDword: {
        // Four bytes seen as UTF-16 text, as a query into a wide buffer would show them.
        std::wstring strUnits;
        for (uint32_t unit : {value.number & 0xFFFFu, value.number >> 16}) {
            if (unit == 0)
                break;
            strUnits += static_cast<wchar_t>(unit);
        }
        text = strUnits;
        break;
    }
    default: {
        if ((Utf16Units(value.text) + 1) * 2 > kRegistryBufferBytes)
            return -1;
        text = value.text.substr(0, value.text.find(L'\0'));
        break;
    }
    }
    return static_cast<int>(value.type);
}

bool WriteRegistryValue(const std::string& valueName, const std::wstring& text, uint32_t type,
                        const std::string& keyPath) {
    platform::RegValue value;
    value.type = type;
    switch (type) {
    case platform::kRegSz:
        value.text = text;
        break;
    case platform::kRegDword:
        value.number = static_cast<uint32_t>(std::wcstoul(text.c_str(), nullptr, 10));
        break;
    default: {
        // All UTF-8 bytes: a length in characters would cut a non-ASCII text short.
        const std::string strUtf8 = platform::WideToUtf8String(text);
        value.bytes.assign(strUtf8.begin(), strUtf8.end());
        break;
    }
    }
    return platform::RegWriteValue(platform::RegHive::CurrentUser, keyPath, valueName, value);
}
