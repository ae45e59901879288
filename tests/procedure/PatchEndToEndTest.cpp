// The game patch procedure through the manager against publisher-made patch steps: the chain
// 1.0 -> 1.1 -> 1.2, a chain that stops short of VersionNow, the already-current case and a
// cancel at a package boundary.
#include <gtest/gtest.h>

#include "EndToEndSupport.h"

using namespace proc_test;

namespace {

class PatchEndToEndTest : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        m_rel10 = MakeRelease("1.0", Release10());
        m_rel11 = MakeRelease("1.1", Release11());
        m_rel12 = MakeRelease("1.2", Release12());
        // The installed game: release 1.0 with its list.
        for (const auto& [rel, data] : WithList(Release10(), ListOf(m_rel10, "1.0")))
            TestDir::Write(Root(rel), data);
    }

    KtPatchInfo PublishedInfo(const std::string& from, const std::string& to) {
        KtPatchInfo info;
        const std::string copy = Base("info_" + from + "_" + to + ".ini");
        std::filesystem::copy_file(
            ServerFile("AutoPatch/AutoPatch_" + from + "_" + to + "/patchinfo_" + from + "_" + to + ".ini"),
            copy, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(InputPatchInfoFile(info, copy), 0);
        return info;
    }

    // The messages of one step of the run.
    std::vector<Msg> StepMessages(const std::string& from, const std::string& to) {
        const KtPatchInfo info = PublishedInfo(from, to);
        const intptr_t m = static_cast<intptr_t>(info.m_vecPackages.size());
        double total = 0;
        for (const auto& p : info.m_vecPackages)
            total += static_cast<double>(p.m_nSize);
        std::vector<Msg> out = {{NM_LATEST_VERSION, 0, 0, to},
                                {NM_CURRENT_VERSION, 0, 0, from},
                                {NM_GAME_PATCH_DOWNLOAD, 0, 0, ""},
                                {NM_PATCH_DOWNLOAD_TOTAL, 0, 0, Bytes(total)},
                                {NM_PATCH_PACKAGE_COUNT, 0, m, ""}};
        double done = 0;
        for (intptr_t k = 0; k < m; ++k) {
            done += static_cast<double>(info.m_vecPackages[static_cast<size_t>(k)].m_nSize);
            out.push_back({NM_PATCH_DOWNLOAD_BYTES, 0, 0, Bytes(done)});
            out.push_back({NM_PATCH_PACKAGE_INDEX, 0, k + 1, ""});
        }
        for (const Msg& a : ApplierMessages(info))
            out.push_back(a);
        return out;
    }

    // The messages of a whole run through the given steps that ends reporting `last` as both the
    // latest and the current version.
    std::vector<Msg> ChainMessages(const std::vector<std::pair<std::string, std::string>>& steps,
                                   const std::string& last) {
        std::vector<Msg> out = {{NM_GAME_CHECK_START, 0, 0, ""}, {NM_GAME_PATCH_UPDATING, 0, 0, ""}};
        for (const auto& [from, to] : steps)
            for (const Msg& m : StepMessages(from, to))
                out.push_back(m);
        out.push_back({NM_LATEST_VERSION, 0, 0, last});
        out.push_back({NM_CURRENT_VERSION, 0, 0, last});
        out.push_back({NM_GAME_PATCH_DONE, 0, 0, ""});
        return out;
    }

    void RunPatch() {
        m_window.Clear();
        ASSERT_TRUE(m_manager.StartGamePatch(m_server.BaseUrl()));
        ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    }

    std::string m_rel10, m_rel11, m_rel12;
};

TEST_F(PatchEndToEndTest, ChainOfTwoStepsBringsTheGameToTheLatestRelease) {
    PublishStep(m_rel10, "1.0", m_rel11, "1.1");
    PublishStep(m_rel11, "1.1", m_rel12, "1.2");
    // Both steps' messages, computed before the run deletes nothing on the server.
    const std::vector<Msg> expected = ChainMessages({{"1.0", "1.1"}, {"1.1", "1.2"}}, "1.2");

    RunPatch();
    EXPECT_EQ(NormalisedReports(), expected);
    EXPECT_EQ(GameTree(), WithList(Release12(), ListOf(m_rel12, "1.2")));
    // Only the list stays in the patch folder; both step folders went after their steps.
    EXPECT_EQ(Tree(Launcher("temp_patch")).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(Launcher("temp_patch/AutoPatch.ini")));
    EXPECT_TRUE(Tree(Launcher("temp_d")).empty());
    EXPECT_TRUE(LogHas("start game autopatch 1.0 --> 1.1 "));
    EXPECT_TRUE(LogHas("start game autopatch 1.1 --> 1.2 "));
    EXPECT_TRUE(LogHas("start PatchUser OldVersion:..\\ patchFileDir:temp_patch\\AutoPatch_1.1_1.2 "));
    EXPECT_EQ(LogLinesStartingWith("PatchUser return: 0").size(), 2u);

    // Run again: already current, nothing downloaded but the list.
    m_server.ClearRequests();
    RunPatch();
    const std::vector<Msg> again = {{NM_GAME_CHECK_START, 0, 0, ""},
                                    {NM_LATEST_VERSION, 0, 0, "1.2"},
                                    {NM_CURRENT_VERSION, 0, 0, "1.2"},
                                    {NM_GAME_PATCH_NO_NEED, 0, 0, ""}};
    EXPECT_EQ(m_window.Reports(), again);
    EXPECT_EQ(m_server.Requests().size(), 1u);
    EXPECT_EQ(std::filesystem::directory_iterator(Launcher("temp_patch"))->path().filename(),
              "AutoPatch.ini");
}

TEST_F(PatchEndToEndTest, CycleAppliesEachStepOnce) {
    // 1.0 -> 1.1 and back 1.1 -> 1.0: the chain follows both once and stops where it began.
    PublishStep(m_rel10, "1.0", m_rel11, "1.1");
    PublishStep(m_rel11, "1.1", m_rel10, "1.0");
    const std::vector<Msg> expected = ChainMessages({{"1.0", "1.1"}, {"1.1", "1.0"}}, "1.0");
    RunPatch();
    EXPECT_EQ(NormalisedReports(), expected);
    EXPECT_EQ(GameTree(), WithList(Release10(), ListOf(m_rel10, "1.0")));
}

TEST_F(PatchEndToEndTest, ChainShortOfVersionNowAppliesWhatLeadsOnThenStops) {
    PublishStep(m_rel10, "1.0", m_rel11, "1.1");
    // The list announces a 1.2 that no step reaches.
    TestDir::Write(ServerFile("AutoPatch/AutoPatch.ini"),
                   "[PatchHistory]\nPatchNum=1\nVersionNow=1.2\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n");
    const std::vector<Msg> expected = ChainMessages({{"1.0", "1.1"}}, "1.2");
    RunPatch();
    EXPECT_EQ(NormalisedReports(), expected);
    EXPECT_EQ(GameTree(), WithList(Release11(), ListOf(m_rel11, "1.1")));

    // Next run: no step from 1.1 and 1.1 is not VersionNow.
    RunPatch();
    const std::vector<Msg> stuck = {{NM_GAME_CHECK_START, 0, 0, ""},
                                    {NM_GAME_PATCH_FAIL_CLIENT_VERSION, 0, 0, ""}};
    EXPECT_EQ(m_window.Reports(), stuck);
}

TEST_F(PatchEndToEndTest, PackagePresentIsReusedAndCancelStopsAtAPackageBoundary) {
    PublishStep(m_rel10, "1.0", m_rel11, "1.1", kMinPackageSize);
    const KtPatchInfo info = PublishedInfo("1.0", "1.1");
    ASSERT_GE(info.m_vecPackages.size(), 2u);
    // Cancel once the package count is reported: nothing is fetched, no outcome is sent.
    m_window.SetHook(NM_PATCH_PACKAGE_COUNT, [this](const Msg&) { m_manager.Cancel(); });
    RunPatch();
    auto reports = m_window.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().msg, NM_PATCH_PACKAGE_COUNT);
    EXPECT_EQ(GameTree(), WithList(Release10(), ListOf(m_rel10, "1.0")));

    // The first package is already in the step folder: counted, not fetched.
    m_window.SetHook(NM_PATCH_PACKAGE_COUNT, nullptr);
    const std::string name = info.m_vecPackages[0].m_strName;
    std::filesystem::copy_file(ServerFile("AutoPatch/AutoPatch_1.0_1.1/" + name),
                               Launcher("temp_patch/AutoPatch_1.0_1.1/" + name));
    m_server.ClearRequests();
    RunPatch();
    EXPECT_EQ(m_window.Reports().back().msg, NM_GAME_PATCH_DONE);
    EXPECT_EQ(m_server.CountRequests("/AutoPatch/AutoPatch_1.0_1.1/" + name), 0);
    EXPECT_EQ(m_server.CountRequests("/AutoPatch/AutoPatch_1.0_1.1/" + info.m_vecPackages[1].m_strName), 1);
    EXPECT_EQ(GameTree(), WithList(Release11(), ListOf(m_rel11, "1.1")));
}

TEST_F(PatchEndToEndTest, ListNotOnAnyServerFailsTheDownload) {
    RunPatch();
    const std::vector<Msg> expected = {{NM_GAME_CHECK_START, 0, 0, ""},
                                       {NM_GAME_PATCH_FAIL_PATCH_FILE, 0, 0, ""}};
    EXPECT_EQ(m_window.Reports(), expected);
    EXPECT_TRUE(LogHas("FILE=Procedure\\ProcedureGamePatch,LINE=163 ,Analysis Error, DownloadFile error  "));
}

TEST_F(PatchEndToEndTest, GameRunningAndNotClosedEndsTheRun) {
    PublishStep(m_rel10, "1.0", m_rel11, "1.1");
    // This test process stands in for the game.
    m_manager.SetGameProcessName("test_procedure");
    m_questions.SetAnswer(QuestionService::kCancel);
    RunPatch();
    const std::vector<Msg> expected = {{NM_GAME_CHECK_START, 0, 0, ""},
                                       {NM_GAME_PATCH_FAIL_GAME_RUNNING, 0, 0, ""}};
    EXPECT_EQ(m_window.Reports(), expected);
    ASSERT_EQ(m_questions.Asked().size(), 1u);
    EXPECT_EQ(m_questions.Asked()[0].first, L"ゲームを起動中!\r\n終了しますか?");
}

} // namespace
