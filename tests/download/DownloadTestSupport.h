#pragma once
// Shared pieces of the downloader tests: libcurl's global set-up, a fresh working directory with
// "temp_d", a loopback server, and readers for the log and the temporary folder.
#include "TestDir.h"
#include "common/CurlGlobal.h"
#include "download/CAutoDownload_Curl.h"
#include "platform/MessageTarget.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Deterministic bytes, so that a wrong offset or a lost block shows in the comparison.
inline std::string MakeContent(size_t nSize, uint32_t nSeed = 1) {
    std::string strData(nSize, '\0');
    uint32_t nState = nSeed;
    for (char& c : strData) {
        nState = nState * 1103515245u + 12345u;
        c = static_cast<char>(nState >> 16);
    }
    return strData;
}

// Records each report with what a receiver would read at that moment.
inline RecordingMessageTarget::Decoder DownloadDecoder() {
    return [](uint32_t nMsg, uintptr_t, intptr_t lParam) -> std::string {
        auto* pDownload = reinterpret_cast<CAutoDownload*>(lParam);
        if (nMsg == DM_STATE_CHANGED) {
            return std::to_string(pDownload->GetState());
        }
        int64_t nTotal = -7;
        int64_t nReceived = -7;
        const bool bKnown = pDownload->GetProgress(nTotal, nReceived);
        return std::string(bKnown ? "known " : "unknown ") + std::to_string(nTotal) + " " +
               std::to_string(nReceived);
    };
}

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(CurlGlobalAcquire());
        ASSERT_TRUE(std::filesystem::create_directory("temp_d"));
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override {
        m_server.Stop();
        CAutoDownload_Curl::SetLowSpeedTimeForTests(0);
        CurlGlobalRelease();
    }

    std::string Url(const std::string& strPath) const { return m_server.BaseUrl() + strPath; }

    // One attempt as the procedure manager makes it; returns the final state.
    static AutoDownloadState Attempt(CAutoDownload& download, const std::string& strUrl,
                                     const std::string& strLocal, MessageTarget* pTarget, uint32_t nId = 3) {
        if (!download.Start(strUrl, strLocal, pTarget, nId)) {
            return download.GetState();
        }
        download.Run();
        EXPECT_TRUE(download.WaitDone(true));
        return download.GetState();
    }

    static std::vector<std::string> TempFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("temp_d")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    static std::string LogText() { return TestDir::Read("Launch.log"); }

    TestDir m_dir{true}; // the working directory of each test
    kt_test::TestHttpServer m_server;
};
