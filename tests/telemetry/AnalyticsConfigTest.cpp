/*
 * Checks that LoadAnalyticsSettings lets an analytics section in launcher.ini override the
 * built-in base URL, app key and enabled flag, and that the built-in values stay when the file or
 * the keys are absent or empty. The fixture resets the settings before and after each test, so one
 * test's overrides do not leak into the next.
 */
#include "TelemetryTestEnv.h"

#include "common/AnalyticsConfig.h"

using namespace telemetry_test;

namespace {

class AnalyticsConfigTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ResetAnalyticsSettings();
    }
    void TearDown() override {
        ResetAnalyticsSettings();
        TempDirTest::TearDown();
    }
};

} // namespace

TEST_F(AnalyticsConfigTest, SectionOverridesTheBuildSettings) {
    const std::string defaultKey = AnalyticsAppKey();
    EXPECT_EQ(defaultKey.size(), 13u);
    EXPECT_TRUE(AnalyticsEnabled());

    // The section name and key names match regardless of case, spaces around '=' are ignored, the
    // trailing '/' is dropped from the base URL, and the [launcher] section is left alone.
    WriteFileBytes(m_dir / "launcher.ini", "[launcher]\nupdateUrl=http://127.0.0.1:1/x\n"
                                           "[Analytics]\nBaseUrl = http://127.0.0.1:8123/\n"
                                           "appKey=1111111111111\nenabled=0\n");
    LoadAnalyticsSettings(".\\launcher.ini");
    EXPECT_EQ(AnalyticsBaseUrl(), "http://127.0.0.1:8123");
    EXPECT_EQ(AnalyticsAppKey(), "1111111111111");
    EXPECT_FALSE(AnalyticsEnabled());

    // A later load overrides only the keys it holds, so the base URL from the previous load stays.
    WriteFileBytes(m_dir / "launcher.ini", "[analytics]\nenabled=1\n");
    LoadAnalyticsSettings(".\\launcher.ini");
    EXPECT_TRUE(AnalyticsEnabled());
    EXPECT_EQ(AnalyticsBaseUrl(), "http://127.0.0.1:8123");
}

TEST_F(AnalyticsConfigTest, MissingFileOrEmptyKeysKeepTheBuildSettings) {
    const std::string base = AnalyticsBaseUrl();
    const std::string key = AnalyticsAppKey();

    LoadAnalyticsSettings(".\\launcher.ini");
    EXPECT_EQ(AnalyticsBaseUrl(), base);
    EXPECT_EQ(AnalyticsAppKey(), key);
    EXPECT_TRUE(AnalyticsEnabled());

    // Empty values count as absent and keep the built-in settings.
    WriteFileBytes(m_dir / "launcher.ini", "[analytics]\nbaseUrl=\nappKey=\n");
    LoadAnalyticsSettings(".\\launcher.ini");
    EXPECT_EQ(AnalyticsBaseUrl(), base);
    EXPECT_EQ(AnalyticsAppKey(), key);
    EXPECT_TRUE(AnalyticsEnabled());
}
