// A fresh install from published pages, through the manager: messages, reuse of pages already
// present, a page that first arrives with another MD5, and the resulting game tree.
#include <gtest/gtest.h>

#include "EndToEndSupport.h"
#include "patch/KtChecksum.h"

using namespace proc_test;

namespace {

// One announced page: the name, size and MD5 come from the first, third and fourth comma-separated
// items of its line, and the second item is not kept.
struct Page {
    std::string name;
    int64_t size;
    std::string md5;
};

class InstallEndToEndTest : public EndToEndTest {
  protected:
    // Reads PackageNum from the server's info file, then splits each PackageK line at every comma.
    // For example "a_1.zip,x,2048,abc" gives the items a_1.zip, x, 2048 and abc, so the page is
    // {a_1.zip, 2048, abc}.
    std::vector<Page> PublishedPages(const std::string& version) {
        const std::string info =
            ServerFile("InstallVersion/InstallPage_" + version + "/intallinfo_" + version + ".ini");
        std::vector<Page> pages;
        // A missing count reads as 0, which returns no pages, and the callers' size assertions
        // then fail.
        const int count = platform::GetProfileInt("Packages", "PackageNum", 0, info);
        for (int k = 0; k < count; ++k) {
            const std::string line =
                platform::GetProfileString("Packages", "Package" + std::to_string(k), "", info, 520);
            std::vector<std::string> items;
            size_t start = 0;
            // The test is <= rather than < so that a line ending in a comma still yields a final
            // empty item, and an empty line yields one empty item.
            while (start <= line.size()) {
                size_t end = line.find(',', start);
                if (end == std::string::npos)
                    end = line.size();
                items.push_back(line.substr(start, end - start));
                // At the end of the line, start becomes size() + 1, which ends the loop.
                start = end + 1;
            }
            // A line with fewer than four items throws std::out_of_range from at(), and a size
            // item that is not a number throws from std::stoll; either fails the test.
            pages.push_back({items.at(0), std::stoll(items.at(2)), items.at(3)});
        }
        return pages;
    }

    // Everything the run reports, given which pages were downloaded.
    std::vector<Msg> Expected(const std::vector<Page>& pages, const std::vector<bool>& downloaded) {
        const intptr_t m = static_cast<intptr_t>(pages.size());
        // Sizes are summed as double, the form Bytes formats. With sizes 100, 200 and 300 the
        // announced total is Bytes(600).
        double total = 0;
        for (const Page& p : pages)
            total += static_cast<double>(p.size);
        // Before any page is fetched, the run must open with these five reports, with latest and
        // current version both 1.0.
        std::vector<Msg> out = {{NM_INSTALL_START, 0, 0, ""},
                                {NM_LATEST_VERSION, 0, 0, "1.0"},
                                {NM_CURRENT_VERSION, 0, 0, "1.0"},
                                {NM_INSTALL_DOWNLOAD_TOTAL, 0, 0, Bytes(total)},
                                {NM_INSTALL_PAGE_COUNT, 0, m, ""}};
        double done = 0;
        for (intptr_t k = 0; k < m; ++k) {
            // Only a fetched page starts the timer, while a reused page still adds its size and
            // advances the index. With sizes 100, 200 and 300 the byte reports read Bytes(100),
            // Bytes(300) and Bytes(600), and the indices read 1, 2 and 3.
            if (downloaded[static_cast<size_t>(k)])
                out.push_back({NM_INSTALL_TIMER_START, 0, 0, ""});
            done += static_cast<double>(pages[static_cast<size_t>(k)].size);
            out.push_back({NM_INSTALL_DOWNLOAD_BYTES, 0, 0, Bytes(done)});
            out.push_back({NM_INSTALL_PAGE_INDEX, 0, k + 1, ""});
        }
        out.push_back({NM_INSTALL_UNZIP_START, 0, 0, ""});
        // For three pages the count text is "3,3,0,0".
        out.push_back({NM_INSTALL_UNZIP_COUNT, 0, 0, std::to_string(m) + "," + std::to_string(m) + ",0,0"});
        out.push_back({NM_INSTALL_UNZIP, 0, 0, ""});
        // Unzip progress first reports 0 of m; then each page reports k of m after its name and
        // index.
        out.push_back({NM_INSTALL_UNZIP_PROGRESS, 0, m, ""});
        for (intptr_t k = 1; k <= m; ++k) {
            out.push_back({NM_INSTALL_UNZIP_PAGE_NAME, 0, 0, pages[static_cast<size_t>(k - 1)].name});
            out.push_back({NM_INSTALL_UNZIP_INDEX, 0, k, ""});
            out.push_back({NM_INSTALL_UNZIP_PROGRESS, k, m, ""});
        }
        // INSTALL_DONE must come before DOWNLOAD_DONE, because the whole ordered list is compared.
        out.push_back({NM_INSTALL_DONE, 0, 0, ""});
        out.push_back({NM_INSTALL_DOWNLOAD_DONE, 0, 0, ""});
        return out;
    }

    // An ASSERT in a void helper returns only from the helper. A failed start is still recorded,
    // but the calling test runs on.
    void RunInstall() {
        ASSERT_TRUE(m_manager.StartGameInstall(m_server.BaseUrl()));
        ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    }

    // A good install leaves the release tree plus its file list in the game directory, removes the
    // downloaded page folder, keeps a copy of the server's version file and leaves temp_d empty.
    void ExpectInstalled(const std::string& release) {
        EXPECT_EQ(GameTree(), WithList(Release10(), ListOf(release, "1.0")));
        EXPECT_FALSE(std::filesystem::exists(Launcher("temp_game_install/InstallPage_1.0")));
        EXPECT_EQ(TestDir::Read(Launcher("temp_game_install/version")),
                  TestDir::Read(ServerFile("InstallVersion/version")));
        EXPECT_TRUE(Tree(Launcher("temp_d")).empty());
    }
};

TEST_F(InstallEndToEndTest, FreshInstallDownloadsEveryPage) {
    const std::string release = MakeRelease("1.0", Release10());
    Install(release, "1.0", 2048);
    const auto pages = PublishedPages("1.0");
    ASSERT_GE(pages.size(), 3u);
    RunInstall();
    // Every entry is true, so each page is expected to be fetched and to get a timer start.
    EXPECT_EQ(m_window.Reports(), Expected(pages, std::vector<bool>(pages.size(), true)));
    ExpectInstalled(release);
    EXPECT_TRUE(LogHas("Start Install Game Page!"));
    EXPECT_TRUE(LogHas("PatchUser return: 0"));
    // Every page name has a "_", which the server only finds as "%5F".
    for (const Page& p : pages)
        EXPECT_EQ(m_server.CountRequests("/InstallVersion/InstallPage_1.0/" + p.name), 1);
    // The download engine's progress is forwarded to the window while pages are fetched.
    EXPECT_FALSE(m_window.Only(NM_DOWNLOAD_PROGRESS).empty());
}

TEST_F(InstallEndToEndTest, PagesAlreadyPresentAreReusedAndWrongOnesFetchedAgain) {
    const std::string release = MakeRelease("1.0", Release10());
    Install(release, "1.0", 2048);
    const auto pages = PublishedPages("1.0");
    ASSERT_GE(pages.size(), 3u);
    // An interrupted earlier install left page 0 whole and page 1 damaged.
    const std::string pageDir = Launcher("temp_game_install/InstallPage_1.0/");
    const std::string serverDir = ServerFile("InstallVersion/InstallPage_1.0/");
    // Page 0 gets the server's own bytes, so its MD5 matches and it must be reused without any
    // request.
    TestDir::Write(pageDir + pages[0].name, TestDir::Read(serverDir + pages[0].name));
    TestDir::Write(pageDir + pages[1].name, "damaged");
    // Page 2 first arrives with another body of the same length.
    m_server.SetBehaviour("/InstallVersion/InstallPage_1.0/" + pages[2].name, kt_test::Behaviour::WrongBody,
                          "", 1);

    RunInstall();
    // Only page 0 is reused. Page 1 fails its check and page 2 is fetched until it matches, so
    // both count as downloaded.
    std::vector<bool> downloaded(pages.size(), true);
    downloaded[0] = false;
    EXPECT_EQ(m_window.Reports(), Expected(pages, downloaded));
    ExpectInstalled(release);
    EXPECT_EQ(m_server.CountRequests("/InstallVersion/InstallPage_1.0/" + pages[0].name), 0);
    EXPECT_EQ(m_server.CountRequests("/InstallVersion/InstallPage_1.0/" + pages[1].name), 1);
    // Page 2 gets the wrong body on the first request (the count argument 1) and the right one on
    // the second.
    EXPECT_EQ(m_server.CountRequests("/InstallVersion/InstallPage_1.0/" + pages[2].name), 2);
    // The MD5 warning is logged when page 2 arrives with the other body.
    EXPECT_TRUE(LogHas("FILE =Procedure\\ProcedureInstall, Line =203,DownFile Md5 Warning  "));
}

TEST_F(InstallEndToEndTest, PageThatNeverMatchesEndsWithDownPageAfterThreePasses) {
    const std::string release = MakeRelease("1.0", Release10());
    Install(release, "1.0", 1 << 20);
    const auto pages = PublishedPages("1.0");
    ASSERT_EQ(pages.size(), 1u);
    // No count is given, so every request for the page returns the wrong body.
    m_server.SetBehaviour("/InstallVersion/InstallPage_1.0/" + pages[0].name, kt_test::Behaviour::WrongBody);
    RunInstall();
    const auto reports = m_window.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().msg, NM_INSTALL_FAIL_DOWN_PAGE);
    // The run makes three passes with one request each, then gives up: three MD5 warnings, one
    // download error and no GameInfo.ini.
    EXPECT_EQ(m_server.CountRequests("/InstallVersion/InstallPage_1.0/" + pages[0].name), 3);
    EXPECT_EQ(LogLinesStartingWith("FILE =Procedure\\ProcedureInstall, Line =203,").size(), 3u);
    EXPECT_TRUE(LogHas("FILE =Procedure\\ProcedureInstall, Line =207,PRO_GAME_PATCH_DOWNLOAD_ERROR  "));
    EXPECT_FALSE(std::filesystem::exists(Root("GameInfo.ini")));
}

TEST_F(InstallEndToEndTest, CancelAtAPageBoundaryKeepsWhatWasDownloaded) {
    const std::string release = MakeRelease("1.0", Release10());
    Install(release, "1.0", 2048);
    // The hook runs while PAGE_COUNT is being reported, so no page report follows the cancel.
    m_window.SetHook(NM_INSTALL_PAGE_COUNT, [this](const Msg&) { m_manager.Cancel(); });
    RunInstall();
    const auto reports = m_window.Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2].msg, NM_INSTALL_PAGE_COUNT);
    EXPECT_EQ(reports.back().msg, NM_INSTALL_FAIL_USER_CANCEL);
    // The info file fetched before the cancel stays in the temp folder.
    EXPECT_TRUE(std::filesystem::exists(Launcher("temp_game_install/InstallPage_1.0/intallinfo_1.0.ini")));
    EXPECT_FALSE(std::filesystem::exists(Root("GameInfo.ini")));
}

TEST_F(InstallEndToEndTest, PageSizesPastTwoGiBAreCountedWhole) {
    const std::string release = MakeRelease("1.0", Release10());
    Install(release, "1.0", 1 << 20);
    const auto pages = PublishedPages("1.0");
    ASSERT_EQ(pages.size(), 1u);
    // The size item only counts; announce a page of 3,000,000,000 bytes.
    const std::string info = ServerFile("InstallVersion/InstallPage_1.0/intallinfo_1.0.ini");
    std::string text = TestDir::Read(info);
    // The size is matched together with its surrounding commas so that only a whole item is
    // replaced.
    const std::string item = "," + std::to_string(pages[0].size) + ",";
    ASSERT_NE(text.find(item), std::string::npos);
    // 3,000,000,000 is above the signed 32-bit maximum of 2,147,483,647.
    text.replace(text.find(item), item.size(), ",3000000000,");
    TestDir::Write(info, text);
    RunInstall();
    // The total and the first cumulative count both carry the full value, formatted with six
    // decimals, and the run still finishes with DOWNLOAD_DONE.
    EXPECT_EQ(m_window.Only(NM_INSTALL_DOWNLOAD_TOTAL).at(0).text, "3000000000.000000");
    EXPECT_EQ(m_window.Only(NM_INSTALL_DOWNLOAD_BYTES).at(0).text, "3000000000.000000");
    EXPECT_EQ(m_window.Reports().back().msg, NM_INSTALL_DOWNLOAD_DONE);
}

TEST_F(InstallEndToEndTest, VersionFileOf64BytesIsUnreadable) {
    // A version file of 64 '1' characters stops the run right after INSTALL_START with
    // FAIL_READ_VERSION.
    TestDir::Write(ServerFile("InstallVersion/version"), std::string(64, '1'));
    RunInstall();
    const std::vector<Msg> expected = {{NM_INSTALL_START, 0, 0, ""},
                                       {NM_INSTALL_FAIL_READ_VERSION, 0, 0, ""}};
    EXPECT_EQ(m_window.Reports(), expected);
}

} // namespace
