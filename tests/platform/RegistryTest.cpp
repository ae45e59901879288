/*
 * Tests a store of registry-style keys kept as folders below the path named by KT_REGISTRY_ROOT,
 * with one folder per hive. The fixture points that variable at a fresh store folder for each
 * test. Writes create hive and key folders as needed, while reads create nothing. The tests cover
 * round trips of text, number and byte values, and case-insensitive paths and names that keep
 * their first spelling. Sorted subkey listing, deletion of values and key trees, refusal of paths
 * that could leave the store, and skipping of damaged lines in a key's .values file are covered
 * too.
 */
#include "platform/Registry.h"

#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace platform;
using namespace platform_test;

namespace {

class RegistryTest : public ::testing::Test {
  protected:
    // Members are built in declaration order: m_dir first, then m_root inside it, then m_env
    // pointing KT_REGISTRY_ROOT at m_root. Destruction runs in reverse, so m_env ends before
    // m_dir.
    RegistryTest() : m_root(m_dir / "store"), m_env("KT_REGISTRY_ROOT", m_root) {}

    // Each helper sets the type and only its own payload field, leaving the others at their
    // defaults, which the round-trip test compares as well.
    static RegValue Text(const std::wstring& text) {
        RegValue v;
        v.type = kRegSz;
        v.text = text;
        return v;
    }
    static RegValue Number(uint32_t n) {
        RegValue v;
        v.type = kRegDword;
        v.number = n;
        return v;
    }
    static RegValue Bytes(std::vector<uint8_t> bytes) {
        RegValue v;
        v.type = kRegBinary;
        v.bytes = std::move(bytes);
        return v;
    }

    TempFolder m_dir;
    std::string m_root;
    ScopedEnv m_env;
};

// Backslash-separated key path with a non-ASCII last part, used by most tests.
const char* const kGameKey = "SOFTWARE\\halvory\\ヴォルタニス";

TEST_F(RegistryTest, HivesLiveBelowTheOverriddenRoot) {
    EXPECT_EQ(RegistryHiveRoot(RegHive::CurrentUser), m_root + "/HKCU");
    EXPECT_EQ(RegistryHiveRoot(RegHive::LocalMachine), m_root + "/HKLM");
    // Same key and value name in both hives with different numbers, so reading back 1 and 2 proves
    // the hives are kept apart.
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, kGameKey, "a", Number(1)));
    ASSERT_TRUE(RegWriteValue(RegHive::LocalMachine, kGameKey, "a", Number(2)));
    EXPECT_TRUE(std::filesystem::is_directory(m_root + "/HKCU"));
    EXPECT_TRUE(std::filesystem::is_directory(m_root + "/HKLM"));
    RegValue v;
    ASSERT_TRUE(RegReadValue(RegHive::CurrentUser, kGameKey, "a", v));
    EXPECT_EQ(v.number, 1u);
    ASSERT_TRUE(RegReadValue(RegHive::LocalMachine, kGameKey, "a", v));
    EXPECT_EQ(v.number, 2u);

    // The variable is read on every call.
    TempFolder other;
    // The key written above lives under the first root, so under the new one it is absent.
    ScopedEnv env("KT_REGISTRY_ROOT", other.Path());
    EXPECT_EQ(RegistryHiveRoot(RegHive::CurrentUser), other.Path() + "/HKCU");
    EXPECT_FALSE(RegKeyExists(RegHive::CurrentUser, kGameKey));
}

TEST_F(RegistryTest, EachTypeRoundTrips) {
    // NUL bytes at both ends, 0xFF, a newline, a blank and '%': every byte must come back exactly,
    // none taken as a line or field break.
    const std::vector<uint8_t> binary = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', ' ', '%', 0x00};
    const struct {
        const char* name;
        RegValue value;
    } cases[] = {
        {"text", Text(L"ヴォルタニス 1280x720 \"q\" %20 \n second line")},
        {"empty text", Text(L"")},
        {"number", Number(0xFFFFFFFFu)},
        {"zero", Number(0)},
        {"binary", Bytes(binary)},
        {"no bytes", Bytes({})},
        {"", Text(L"the default value")},
        {"odd name ../..\\ :%41 \n", Number(7)},
    };
    // Every value is written before any is read back, so each write must leave the key's other
    // values intact.
    for (const auto& c : cases) {
        ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, kGameKey, c.name, c.value)) << c.name;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegValue v;
        ASSERT_TRUE(RegReadValue(RegHive::CurrentUser, kGameKey, c.name, v));
        EXPECT_EQ(v.type, c.value.type);
        EXPECT_EQ(v.text, c.value.text);
        EXPECT_EQ(v.number, c.value.number);
        EXPECT_EQ(v.bytes, c.value.bytes);
    }
    RegValue v;
    EXPECT_FALSE(RegReadValue(RegHive::CurrentUser, kGameKey, "absent", v));
}

TEST_F(RegistryTest, KeyPathsAndValueNamesIgnoreLetterCase) {
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, kGameKey, "ScreenMode", Number(1)));
    EXPECT_TRUE(RegKeyExists(RegHive::CurrentUser, "software\\HALVORY\\ヴォルタニス"));
    RegValue v;
    ASSERT_TRUE(RegReadValue(RegHive::CurrentUser, "Software\\Halvory\\ヴォルタニス", "SCREENMODE", v));
    EXPECT_EQ(v.number, 1u);

    // Another spelling writes the same value, which keeps its first name.
    ASSERT_TRUE(
        RegWriteValue(RegHive::CurrentUser, "SOFTWARE\\HALVORY\\ヴォルタニス", "screenmode", Text(L"x")));
    ASSERT_TRUE(RegReadValue(RegHive::CurrentUser, kGameKey, "ScreenMode", v));
    // The rewrite under another spelling also changed the type from number to text.
    EXPECT_EQ(v.type, static_cast<uint32_t>(kRegSz));
    EXPECT_EQ(v.text, L"x");
    std::vector<std::string> names;
    ASSERT_TRUE(RegEnumSubkeys(RegHive::CurrentUser, "software", names));
    // The key was first created as halvory, so that is the spelling the listing reports.
    EXPECT_EQ(names, std::vector<std::string>{"halvory"});
}

TEST_F(RegistryTest, EnumeratesSubkeysInOriginalCaseSorted) {
    const std::string base = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    for (const char* sub :
         {"{E8E39D3B-4E0A-4B1C-9C2D-0123456789AB}", "beta", "Alpha", "ALPHA", "Gamma\\Deep"}) {
        // Gamma\Deep creates the Gamma between them as well, and ALPHA names the Alpha key already
        // created, so only one of the two is listed.
        ASSERT_TRUE(RegCreateKey(RegHive::LocalMachine, base + "\\" + sub)) << sub;
    }
    std::vector<std::string> names;
    ASSERT_TRUE(RegEnumSubkeys(RegHive::LocalMachine, base, names));
    // The order ignores letter case: as lowercase, alpha < beta < gamma, and '{' (0x7B) sorts
    // after every lowercase letter. A plain byte order would put Gamma before beta.
    const std::vector<std::string> expected = {"Alpha", "beta", "Gamma",
                                               "{E8E39D3B-4E0A-4B1C-9C2D-0123456789AB}"};
    EXPECT_EQ(names, expected);
    ASSERT_TRUE(RegEnumSubkeys(RegHive::LocalMachine, base + "\\gamma", names));
    EXPECT_EQ(names, std::vector<std::string>{"Deep"});
    ASSERT_TRUE(RegEnumSubkeys(RegHive::LocalMachine, base + "\\Alpha", names));
    EXPECT_TRUE(names.empty());
    // A missing key fails, while an existing key with no subkeys succeeds with an empty list.
    EXPECT_FALSE(RegEnumSubkeys(RegHive::LocalMachine, base + "\\Missing", names));
    // The hive root enumerates its top-level keys.
    ASSERT_TRUE(RegEnumSubkeys(RegHive::LocalMachine, "", names));
    EXPECT_EQ(names, std::vector<std::string>{"SOFTWARE"});
}

TEST_F(RegistryTest, MissingKeysReadAsAbsent) {
    RegValue v;
    EXPECT_FALSE(RegKeyExists(RegHive::CurrentUser, kGameKey));
    EXPECT_FALSE(RegReadValue(RegHive::CurrentUser, kGameKey, "x", v));
    EXPECT_FALSE(RegDeleteValue(RegHive::CurrentUser, kGameKey, "x"));
    EXPECT_FALSE(RegDeleteKeyTree(RegHive::CurrentUser, kGameKey));
    EXPECT_FALSE(std::filesystem::exists(m_root)); // readers create nothing
}

TEST_F(RegistryTest, DeletesValuesAndKeyTrees) {
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, "A\\B\\C", "v", Number(3)));
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, "A\\B", "keep", Number(4)));
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, "A\\B", "drop", Number(5)));
    // a\b and DROP find A\B and drop despite the different case.
    ASSERT_TRUE(RegDeleteValue(RegHive::CurrentUser, "a\\b", "DROP"));
    RegValue v;
    EXPECT_FALSE(RegReadValue(RegHive::CurrentUser, "A\\B", "drop", v));
    EXPECT_TRUE(RegReadValue(RegHive::CurrentUser, "A\\B", "keep", v));

    // Deleting B removes its subkey C with it but leaves the parent A, now without subkeys.
    ASSERT_TRUE(RegDeleteKeyTree(RegHive::CurrentUser, "a\\B"));
    EXPECT_FALSE(RegKeyExists(RegHive::CurrentUser, "A\\B\\C"));
    EXPECT_FALSE(RegKeyExists(RegHive::CurrentUser, "A\\B"));
    EXPECT_TRUE(RegKeyExists(RegHive::CurrentUser, "A"));
    std::vector<std::string> names;
    ASSERT_TRUE(RegEnumSubkeys(RegHive::CurrentUser, "A", names));
    EXPECT_TRUE(names.empty());
    // The hive itself is not a key to delete.
    EXPECT_FALSE(RegDeleteKeyTree(RegHive::CurrentUser, ""));
    EXPECT_TRUE(RegKeyExists(RegHive::CurrentUser, "A"));
}

TEST_F(RegistryTest, HostileKeyPathsAreRefused) {
    // The store exists beforehand, so the count below expects exactly one entry in m_dir: the
    // store itself.
    std::filesystem::create_directories(m_root);
    const std::string marker = m_dir / "outside";
    // Dot parts, forward slashes, absolute paths, empty parts from doubled backslashes, control
    // characters and a 256-character part; every call below must refuse each one.
    const std::vector<std::string> paths = {
        "..",
        "..\\outside",
        "A\\..\\..\\outside",
        ".",
        "A\\.\\B",
        "A/B",
        "../outside",
        "/etc",
        "A\\\\B",
        "\\\\A",
        "A\nB",
        "A\x01",
        "A\\..",
        std::string(256, 'k'),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(RegCreateKey(RegHive::CurrentUser, path));
        EXPECT_FALSE(RegWriteValue(RegHive::CurrentUser, path, "v", Number(1)));
        EXPECT_FALSE(RegKeyExists(RegHive::CurrentUser, path));
        RegValue v;
        EXPECT_FALSE(RegReadValue(RegHive::CurrentUser, path, "v", v));
        EXPECT_FALSE(RegDeleteKeyTree(RegHive::CurrentUser, path));
    }
    // Nothing appeared beside the store, and nothing inside it either.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/HKCU"));
}

TEST_F(RegistryTest, OneLeadingOrTrailingSeparatorIsTolerated) {
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, "Top\\Sub\\", "v", Number(9)));
    RegValue v;
    ASSERT_TRUE(RegReadValue(RegHive::CurrentUser, "\\Top\\Sub", "v", v));
    EXPECT_EQ(v.number, 9u);
}

TEST_F(RegistryTest, CorruptValueLinesAreSkipped) {
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, "K", "good", Number(1)));
    // Key K keeps its values in a .values file inside a folder named k, the key in lowercase.
    const std::string values = m_root + "/HKCU/k/.values";
    ASSERT_TRUE(std::filesystem::exists(values));
    // Appends four malformed lines after the good one; each must be skipped on its own without
    // hiding the good value.
    WriteFile(values, ReadFile(values) + "garbage\n4 :bad :notanumber\n3 :odd :ABC\n1 :t :%4\n");
    RegValue v;
    EXPECT_TRUE(RegReadValue(RegHive::CurrentUser, "K", "good", v));
    EXPECT_FALSE(RegReadValue(RegHive::CurrentUser, "K", "bad", v));
    EXPECT_FALSE(RegReadValue(RegHive::CurrentUser, "K", "odd", v));
    EXPECT_FALSE(RegReadValue(RegHive::CurrentUser, "K", "t", v));
    // A write keeps the good values.
    ASSERT_TRUE(RegWriteValue(RegHive::CurrentUser, "K", "more", Number(2)));
    EXPECT_TRUE(RegReadValue(RegHive::CurrentUser, "K", "good", v));
}

} // namespace
