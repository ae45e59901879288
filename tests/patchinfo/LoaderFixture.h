#pragma once
// Each test runs in a fresh folder (Launch.log lands there) with the private temporary folder
// pointed into it, so nothing touches the user's home.
#include "TestDir.h"

#include <cstdlib>
#include <gtest/gtest.h>

class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        m_strTempDir = m_dir / "private_tmp";
        setenv("KT_TEMP_DIR", m_strTempDir.c_str(), 1);
    }
    void TearDown() override { unsetenv("KT_TEMP_DIR"); }

    std::string LogText() const { return TestDir::Read(m_dir / "Launch.log"); }

    TestDir m_dir{true};
    std::string m_strTempDir;
};
