/*
 * Tests the device identifier and its parts against a per-test registry store and fake sysfs and
 * udev trees. GetDeviceId returns a stored value as it is. Otherwise it builds "UNITYPC", U+0002,
 * a fingerprint, U+0002 and a version-4 GUID, stores that as binary under DeviceIdValueName and
 * returns it on later calls. The fingerprint is the SHA-1 hex of the MAC text followed by the disk
 * serial text. The registry text reader and writer, the gclid marker and the serial trimming rule
 * are checked case by case alongside.
 */
#include "TelemetryTestEnv.h"

#include "common/DeviceId.h"
#include "patch/KtChecksum.h"
#include "platform/Codepage.h"
#include "platform/Registry.h"

#include <latch>
#include <regex>

using namespace telemetry_test;

namespace {

// ASSERT_TRUE inside a void helper ends only this helper on failure; the calling test goes on, but
// gtest still marks it failed.
void StoreValue(const std::string& valueName, const platform::RegValue& value) {
    ASSERT_TRUE(platform::RegWriteValue(platform::RegHive::CurrentUser, GameSettingsKey, valueName, value));
}

// Copies the bytes as given, embedded zeros included, so a caller with a zero byte must build the
// std::string with an explicit length, as the "zero" case does.
platform::RegValue Binary(const std::string& bytes) {
    platform::RegValue value;
    value.type = platform::kRegBinary;
    value.bytes.assign(bytes.begin(), bytes.end());
    return value;
}

platform::RegValue Text(const std::wstring& text) {
    platform::RegValue value;
    value.type = platform::kRegSz;
    value.text = text;
    return value;
}

bool ReadStored(const std::string& valueName, platform::RegValue& value) {
    return platform::RegReadValue(platform::RegHive::CurrentUser, GameSettingsKey, valueName, value);
}

// Lowercase version-4 layout: the third group starts with 4 and the fourth with one of 8, 9, a or
// b.
const std::regex kGuidPattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// "UNITYPC" U+0002 fingerprint U+0002 GUID, split into its two variable parts.
bool SplitNewId(const std::string& id, std::string& fingerprint, std::string& guid) {
    const std::string head = "UNITYPC\x02";
    // rfind from position 0 can only match at the start, so this is a prefix test.
    if (id.rfind(head, 0) != 0)
        return false;
    const size_t second = id.find('\x02', head.size());
    // Exactly two separators in all are allowed; a third is refused. Example: "UNITYPC\x02ab\x02g"
    // gives fingerprint "ab" and GUID "g", and "UNITYPC\x02\x02g" is accepted with an empty
    // fingerprint.
    if (second == std::string::npos || id.find('\x02', second + 1) != std::string::npos)
        return false;
    fingerprint = id.substr(head.size(), second - head.size());
    guid = id.substr(second + 1);
    return true;
}

using DeviceIdTest = TempDirTest;

} // namespace

// A stored value is neither replaced nor rewritten: it stays binary with the same bytes. A text
// value is returned just the same.
TEST_F(DeviceIdTest, StoredIdentifierIsReturnedUntouched) {
    StoreValue(DeviceIdValueName, Binary("UNITYPC\x02"
                                         "written-by-the-game"));
    EXPECT_EQ(GetDeviceId(), L"UNITYPC\x02"
                             L"written-by-the-game");

    platform::RegValue after;
    ASSERT_TRUE(ReadStored(DeviceIdValueName, after));
    EXPECT_EQ(after.type, static_cast<uint32_t>(platform::kRegBinary));
    EXPECT_EQ(std::string(after.bytes.begin(), after.bytes.end()), "UNITYPC\x02"
                                                                   "written-by-the-game");

    // A text value written by someone else is read as well.
    StoreValue(DeviceIdValueName, Text(L"plain-text-id"));
    EXPECT_EQ(GetDeviceId(), L"plain-text-id");
}

TEST_F(DeviceIdTest, NewIdentifierHasItsShapeAndIsStoredAsBinary) {
    const std::wstring id = GetDeviceId();
    const std::string idUtf8 = platform::WideToUtf8String(id);
    std::string fingerprint;
    std::string guid;
    ASSERT_TRUE(SplitNewId(idUtf8, fingerprint, guid)) << idUtf8;
    EXPECT_TRUE(std::regex_match(guid, kGuidPattern)) << guid;
    // The embedded fingerprint must equal what BuildDeviceFingerprint gives now. It may be empty;
    // otherwise it is 40 lowercase hex digits.
    EXPECT_EQ(fingerprint, platform::WideToUtf8String(BuildDeviceFingerprint()));
    if (!fingerprint.empty()) {
        EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9a-f]{40}"))) << fingerprint;
    }
    // 7 for "UNITYPC", two separators and 36 GUID characters, so a 40-digit fingerprint gives 85.
    // Comparing the wide length with UTF-8 sizes holds only because every character here is ASCII.
    EXPECT_EQ(id.size(), 7 + 1 + fingerprint.size() + 1 + 36);

    platform::RegValue stored;
    ASSERT_TRUE(ReadStored(DeviceIdValueName, stored));
    EXPECT_EQ(stored.type, static_cast<uint32_t>(platform::kRegBinary));
    // The stored bytes are the UTF-8 form of the returned wide string.
    EXPECT_EQ(std::string(stored.bytes.begin(), stored.bytes.end()), idUtf8);

    // A second call reads back the stored value instead of building another.
    EXPECT_EQ(GetDeviceId(), id);

    // Without the stored value a new identifier is made: same fingerprint, another GUID.
    ASSERT_TRUE(platform::RegDeleteValue(platform::RegHive::CurrentUser, GameSettingsKey, DeviceIdValueName));
    std::string fingerprint2;
    std::string guid2;
    ASSERT_TRUE(SplitNewId(platform::WideToUtf8String(GetDeviceId()), fingerprint2, guid2));
    EXPECT_EQ(fingerprint2, fingerprint);
    // The GUID is fresh on each creation, while the fingerprint depends only on the machine's
    // sources.
    EXPECT_NE(guid2, guid);
}

// Eight threads call GetDeviceId on an empty store at once. Every result must equal the one stored
// value, so concurrent first calls may not each return a GUID of their own.
TEST_F(DeviceIdTest, ConcurrentFirstCallsAgree) {
    constexpr int kThreads = 8;
    std::vector<std::wstring> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // arrive_and_wait blocks until all eight threads have arrived, so the calls start as
            // close together as possible.
            start.arrive_and_wait();
            results[i] = GetDeviceId();
        });
    }
    for (auto& t : threads)
        t.join();

    platform::RegValue stored;
    ASSERT_TRUE(ReadStored(DeviceIdValueName, stored));
    const std::string storedText(stored.bytes.begin(), stored.bytes.end());
    for (const auto& r : results)
        EXPECT_EQ(platform::WideToUtf8String(r), storedText);
}

// One row of the gclid table: whether a value is stored before the call, that value, and the
// marker expected from GetGclid.
struct GclidCase {
    const char* name;
    bool store;
    platform::RegValue value;
    std::wstring expected;
};

// GetGclid gives empty text when the value is missing or empty, whether text or binary. Otherwise
// it gives "gclid", U+0002 and the value.
TEST_F(DeviceIdTest, GclidMarker) {
    const GclidCase cases[] = {
        {"missing", false, {}, L""},
        {"empty text", true, Text(L""), L""},
        {"empty binary", true, Binary(""), L""},
        {"text", true, Text(L"Cj0KCQjw"),
         L"gclid\x02"
         L"Cj0KCQjw"},
        {"binary", true, Binary("abc123"),
         L"gclid\x02"
         L"abc123"},
    };
    for (const auto& c : cases) {
        // Each row starts with the value deleted. The result is ignored because the first row has
        // nothing to delete.
        platform::RegDeleteValue(platform::RegHive::CurrentUser, GameSettingsKey, GclidValueName);
        if (c.store)
            StoreValue(GclidValueName, c.value);
        EXPECT_EQ(GetGclid(), c.expected) << c.name;
    }
}

// ReadRegistryText returns -1 and leaves the output untouched when the key or value is missing.
// Otherwise it returns the value's type and sets the text.
TEST_F(DeviceIdTest, ReadRegistryTextRules) {
    std::wstring text = L"untouched";
    EXPECT_EQ(ReadRegistryText("nothing", "SOFTWARE\\no\\such\\key", text), -1);
    EXPECT_EQ(text, L"untouched");
    EXPECT_EQ(ReadRegistryText("nothing", GameSettingsKey, text), -1);
    EXPECT_EQ(text, L"untouched");

    // A binary value fits the 256-byte buffer exactly, one more byte does not.
    StoreValue("fits", Binary(std::string(256, 'x')));
    EXPECT_EQ(ReadRegistryText("fits", GameSettingsKey, text), platform::kRegBinary);
    EXPECT_EQ(text, std::wstring(256, L'x'));
    text = L"untouched";
    StoreValue("toolong", Binary(std::string(257, 'x')));
    // A 257-byte value gives -1 and leaves the text as it was, rather than truncating.
    EXPECT_EQ(ReadRegistryText("toolong", GameSettingsKey, text), -1);
    EXPECT_EQ(text, L"untouched");

    StoreValue("zero", Binary(std::string("abc\0def", 7)));
    EXPECT_EQ(ReadRegistryText("zero", GameSettingsKey, text), platform::kRegBinary);
    // Binary data ends at the first zero byte, so "abc\0def" reads as "abc".
    EXPECT_EQ(text, L"abc");

    StoreValue("utf8", Binary("\xe3\x83\xb4x"));
    EXPECT_EQ(ReadRegistryText("utf8", GameSettingsKey, text), platform::kRegBinary);
    // Binary bytes are decoded as UTF-8: three bytes become one character, so the result is two
    // wide characters.
    EXPECT_EQ(text, L"ヴx");

    StoreValue("sz", Text(L"wide text"));
    EXPECT_EQ(ReadRegistryText("sz", GameSettingsKey, text), platform::kRegSz);
    EXPECT_EQ(text, L"wide text");
}

// WriteRegistryValue creates a missing key. Binary stores the UTF-8 bytes of the wide text, and a
// text value round-trips through ReadRegistryText.
TEST_F(DeviceIdTest, WriteRegistryValueCreatesTheKeyAndKeepsAllBytes) {
    const std::string key = "SOFTWARE\\halvory\\fresh";
    // The registry root is per test, so the key starts absent and its creation is this call's
    // doing.
    ASSERT_FALSE(platform::RegKeyExists(platform::RegHive::CurrentUser, key));
    ASSERT_TRUE(WriteRegistryValue("v", L"ヴォルタニス-1", platform::kRegBinary, key));
    platform::RegValue stored;
    ASSERT_TRUE(platform::RegReadValue(platform::RegHive::CurrentUser, key, "v", stored));
    EXPECT_EQ(stored.type, static_cast<uint32_t>(platform::kRegBinary));
    EXPECT_EQ(std::string(stored.bytes.begin(), stored.bytes.end()),
              platform::WideToUtf8String(L"ヴォルタニス-1"));

    std::wstring text;
    ASSERT_TRUE(WriteRegistryValue("s", L"text", platform::kRegSz, key));
    EXPECT_EQ(ReadRegistryText("s", key, text), platform::kRegSz);
    EXPECT_EQ(text, L"text");
}

struct SerialCase {
    const char* raw;
    bool accepted;
    const char* serial;
};

// AcceptDiskSerial trims blanks, dashes, underscores, dots and non-ASCII bytes from both ends,
// keeps inner blanks, and rejects a serial with nothing left. Example: "--9--" becomes "9" and
// "-_- ." is rejected.
TEST(DiskSerialRule, TrimsAndAccepts) {
    const SerialCase cases[] = {
        {"  WD-WCC4N1234567  ", true, "WD-WCC4N1234567"},
        {"\t S3Z9NX0K123\n", true, "S3Z9NX0K123"},
        {"ABC", true, "ABC"},
        {"_A-1_", true, "A-1"},
        {"AB CD", true, "AB CD"},
        {"--9--", true, "9"},
        {"\xe3\x81\x82X\xe3\x81\x82", true, "X"},
        {"", false, ""},
        {"    ", false, ""},
        {"-_- .", false, ""},
        {"\n", false, ""},
    };
    for (const auto& c : cases) {
        // The sentinel shows that a rejected serial leaves the output unwritten.
        std::string serial = "unchanged";
        EXPECT_EQ(AcceptDiskSerial(c.raw, serial), c.accepted) << c.raw;
        EXPECT_EQ(serial, c.accepted ? c.serial : "unchanged") << c.raw;
    }
}

// GetDiskSerialTextFrom reads a block-device tree and a udev data folder. The disk's own serial
// attribute comes first, then udev's ID_SERIAL_SHORT, then the VPD page. Disks marked removable
// are passed over in every source.
TEST_F(DeviceIdTest, DiskSerialPicksTheFirstFixedDiskPerSource) {
    const auto block = m_dir / "sys-block";
    const auto udev = m_dir / "udev";
    // Writes the removable flag and the major:minor number, each with a line end the reader has to
    // strip.
    auto disk = [&](const std::string& name, const std::string& removable, const std::string& dev) {
        WriteFileBytes(block / name / "removable", removable + "\n");
        WriteFileBytes(block / name / "dev", dev + "\n");
    };
    EXPECT_EQ(GetDiskSerialTextFrom(block.string(), udev.string()), "");

    disk("loop0", "0", "7:0");
    WriteFileBytes(block / "loop0" / "device" / "serial", "LOOPSERIAL\n");
    disk("sda", "0", "8:0");
    WriteFileBytes(block / "sda" / "device" / "serial", "    \n"); // blank: not accepted
    disk("sdb", "1", "8:16");
    WriteFileBytes(block / "sdb" / "device" / "serial", "USBSTICK\n");
    disk("sdc", "0", "8:32");
    // Nothing qualifies: loop0 is not taken despite its serial, sda's serial is blank, sdb is
    // removable and sdc has none.
    EXPECT_EQ(GetDiskSerialTextFrom(block.string(), udev.string()), "");

    // The vital product data page is the last source.
    std::string page("\x00\x80\x00\x08  VPD01 ", 12);
    WriteFileBytes(block / "sda" / "device" / "vpd_pg80", page);
    // The 12-byte page gives "VPD01" with its surrounding blanks trimmed.
    EXPECT_EQ(GetDiskSerialTextFrom(block.string(), udev.string()), "VPD01");

    // udev's record comes before it, for any fixed disk.
    WriteFileBytes(udev / "b8:32",
                   "S:disk/by-id/x\nE:ID_SERIAL=Maker_X_UDEV123\nE:ID_SERIAL_SHORT=  UDEV123  \n");
    // b8:16 belongs to the removable sdb, so its record is ignored.
    WriteFileBytes(udev / "b8:16", "E:ID_SERIAL_SHORT=REMOVABLE\n");
    EXPECT_EQ(GetDiskSerialTextFrom(block.string(), udev.string()), "UDEV123");

    // The serial attribute of any fixed disk comes first of all.
    disk("vda", "0", "254:0");
    // This attribute sits directly in the disk's folder, not under device/, and has no line end.
    WriteFileBytes(block / "vda" / "serial", "  VIRT01  ");
    EXPECT_EQ(GetDiskSerialTextFrom(block.string(), udev.string()), "VIRT01");
}

// GetMacAddressTextFrom reads each interface's address and flags and gives the first usable
// address as upper-case pairs joined by dashes.
TEST_F(DeviceIdTest, MacAddressOfTheFirstSuitableInterface) {
    const auto net = m_dir / "sys-net";
    auto iface = [&](const std::string& name, const std::string& address, const std::string& flags) {
        WriteFileBytes(net / name / "address", address + "\n");
        WriteFileBytes(net / name / "flags", flags + "\n");
    };
    EXPECT_EQ(GetMacAddressTextFrom(net.string()), "");

    iface("lo", "00:00:00:00:00:00", "0x9");
    iface("aaloop", "02:00:00:00:00:01", "0x49"); // loopback by its flags
    iface("bond0", "00:00:00:00:00:00", "0x1003");
    iface("ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0f:6c:d1", "0x1003");
    iface("tun0", "", "0x1091");
    // All are refused: lo, one marked loopback by its flags, all-zero addresses, a 20-byte address
    // and an empty one.
    EXPECT_EQ(GetMacAddressTextFrom(net.string()), "");

    iface("wlan0", "11:22:33:44:55:66", "0x1003");
    iface("eth0", "00:1a:2b:3c:4d:5e", "0x1003");
    // eth0 wins although wlan0 was written first, so the order of writing does not decide.
    EXPECT_EQ(GetMacAddressTextFrom(net.string()), "00-1A-2B-3C-4D-5E");
}

// Runs against the real machine, where either text may be empty. The fingerprint hashes the two
// texts joined with nothing between them.
TEST_F(DeviceIdTest, HardwareSourcesOfThisMachine) {
    const std::string mac = GetMacAddressText();
    if (!mac.empty()) {
        EXPECT_TRUE(std::regex_match(mac, std::regex("[0-9A-F]{2}(-[0-9A-F]{2}){5}"))) << mac;
    }
    const std::string serial = GetDiskSerialText();
    std::string trimmed;
    if (!serial.empty()) {
        // A real serial comes back already trimmed, so accepting it again changes nothing.
        ASSERT_TRUE(AcceptDiskSerial(serial, trimmed));
        EXPECT_EQ(trimmed, serial);
    }

    std::string expected;
    GetSha1Checksum()->StringToHex(mac + serial, expected);
    EXPECT_EQ(platform::WideToUtf8String(BuildDeviceFingerprint()), expected);
}

// Two calls give different version-4 GUIDs.
TEST(DeviceGuid, NewGuidTextIsRandomVersionFour) {
    const std::string a = platform::WideToUtf8String(NewGuidText());
    const std::string b = platform::WideToUtf8String(NewGuidText());
    EXPECT_TRUE(std::regex_match(a, kGuidPattern)) << a;
    EXPECT_TRUE(std::regex_match(b, kGuidPattern)) << b;
    EXPECT_NE(a, b);
}
