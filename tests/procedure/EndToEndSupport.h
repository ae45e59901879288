/*
 * Builds the loopback setting in which whole install, patch and repair procedures run. SetUp
 * serves the "server" folder, writes launcher.ini with the live base first and the dead one as
 * both backups, and points every procedure's backups at the dead base as well. A test then lays
 * out release folders with MakeRelease, publishes them into the served folder with the Publish
 * helpers, and runs the manager. TearDown waits for the manager's worker before the layout is torn
 * down. ApplierMessages and NormalisedReports turn a patch step's information and the window's
 * reports into comparable message lists.
 */
#pragma once
// End-to-end fixture: release folders made by the test, server trees made by the publisher,
// served by the loopback test server; the manager runs the procedures against them with every
// backup base pointing at a second server that knows nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Procedure/ProcedureGameInstall.h"
#include "Procedure/ProcedureGamePatch.h"
#include "Procedure/ProcedureGameRepair.h"
#include "Procedure/ProcedureManager.h"
#include "ProcedureTestSupport.h"
#include "patch/KtPatchInfo.h"
#include "patch/KtVersionRepairInfo.h"
#include "platform/Profile.h"
#include "support/TestHttpServer.h"
#include "tools/InstallTree.h"
#include "tools/PatchBuilder.h"
#include "tools/PublishReport.h"
#include "tools/VersionTree.h"

namespace proc_test {

using Files = std::map<std::string, std::string>;

// Deterministic bytes from a linear congruential step; each byte is bits 16–23 of the state, so
// equal size and seed give equal files across releases. E.g. seed 0 starts the state at 1, the
// first step gives 0x41C67EA6, and the first byte is 0xC6.
inline std::string Pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = static_cast<char>(state >> 16);
    }
    return out;
}

// Three releases of a small game: changed, new, removed and unchanged files, names with "_".
inline Files Release10() {
    // Against 1.0, 1.1 changes the exe and common.txt, adds new_1.1.txt and big_1.1.dat, removes
    // old.dat and keeps level_1.dat.
    return {{"client/vortanis.exe", Pattern(6000, 1)},
            {"data/level_1.dat", Pattern(3000, 2)},
            {"data/common.txt", "common text 1.0\n"},
            {"old.dat", "only in 1.0\n"}};
}
inline Files Release11() {
    std::string exe = Pattern(6000, 1);
    // The replacement is 20 characters over 20, so the exe stays 6000 bytes.
    exe.replace(100, 20, "changed in 1.1......");
    return {{"client/vortanis.exe", exe},
            {"data/level_1.dat", Pattern(3000, 2)},
            {"data/common.txt", "common text 1.1, longer than before\n"},
            {"data/new_1.1.txt", "new in 1.1\n"},
            {"data/big_1.1.dat", Pattern(3000, 4)}};
}
inline Files Release12() {
    std::string exe = Pattern(6000, 1);
    exe.replace(100, 20, "changed in 1.1......");
    // Ten characters over ten keeps the size. Against 1.1, 1.2 also adds level_2.dat and drops
    // new_1.1.txt.
    exe.replace(4000, 10, "1.2 change");
    return {{"client/vortanis.exe", exe},
            {"data/level_1.dat", Pattern(3000, 2)},
            {"data/level_2.dat", Pattern(9000, 3)},
            {"data/big_1.1.dat", Pattern(3000, 4)},
            {"data/common.txt", "common text 1.1, longer than before\n"}};
}

class EndToEndTest : public LayoutTest {
  protected:
    // The limit TearDown passes to WaitForWorker.
    static constexpr uint32_t kWait = 120000;

    void SetUp() override {
        LayoutTest::SetUp();
        m_strServer = Base("server");
        std::filesystem::create_directories(m_strServer);
        // The publishers write into this folder, and the server answers from it.
        m_server.ServeDirectory(m_strServer);
        ASSERT_TRUE(m_server.Start());
        // Every request to the dead server gets NotFound, so any fall-back to a backup base fails.
        m_dead.SetDefaultBehaviour(kt_test::Behaviour::NotFound);
        ASSERT_TRUE(m_dead.Start());
        TestDir::Write(Launcher("launcher.ini"), "[launcher]\nlauncherUrl=" + m_server.BaseUrl() +
                                                     "\nlauncherback1Url=" + DeadBase() +
                                                     "\nlauncherback2Url=" + DeadBase() + "\n");
        m_manager.Init(&m_window, &m_questions);
        m_manager.SetFreeSpaceQuery([](const std::string&, uint64_t& free) {
            free = 1ull << 40;
            return true;
        });
        // Keys 3 and 5 hold the patch and install procedures; keys 2 and 4 both hold repair
        // procedures, and each needs its own backup bases.
        auto* pPatch = dynamic_cast<ProcedureGamePatch*>(m_manager.GetProcedure(3));
        pPatch->SetBackup1BaseUrl(DeadBase());
        pPatch->SetBackup2BaseUrl(DeadBase());
        for (uint32_t key : {2u, 4u}) {
            auto* pRepair = dynamic_cast<ProcedureGameRepair*>(m_manager.GetProcedure(key));
            pRepair->SetBackup1BaseUrl(DeadBase());
            pRepair->SetBackup2BaseUrl(DeadBase());
        }
        auto* pInstall = dynamic_cast<ProcedureGameInstall*>(m_manager.GetProcedure(5));
        pInstall->SetBackup1BaseUrl(DeadBase());
        pInstall->SetBackup2BaseUrl(DeadBase());
    }
    void TearDown() override {
        // EXPECT rather than ASSERT, so LayoutTest::TearDown still runs when the worker does not
        // finish in time.
        EXPECT_TRUE(m_manager.WaitForWorker(kWait));
        LayoutTest::TearDown();
    }

    std::string DeadBase() const { return m_dead.BaseUrl() + "/dead"; }
    std::string ServerFile(const std::string& rel) const { return m_strServer + "/" + rel; }

    std::string MakeRelease(const std::string& name, const Files& files) {
        const std::string dir = Base("releases/" + name);
        for (const auto& [rel, data] : files)
            TestDir::Write(dir + "/" + rel, data);
        return dir;
    }

    // The release's published file list, as the game root holds it after an install or patch.
    std::string ListOf(const std::string& releaseDir, const std::string& version) {
        // Publishes to a scratch folder, not the served one, so the server tree is unchanged. E.g.
        // version "1.1" reads "<scratch>/GameVersion/Game_1.1/GameInfo.ini".
        const std::string scratch = Base("lists/" + version);
        PublishReport report;
        VersionTreeRequest request{releaseDir, version, scratch, false};
        EXPECT_TRUE(PublishGameTree(request, report)) << report.Error();
        return TestDir::Read(scratch + "/GameVersion/Game_" + version + "/GameInfo.ini");
    }

    void Install(const std::string& releaseDir, const std::string& version, uint64_t pageSize) {
        PublishReport report;
        InstallTreeRequest request{releaseDir, version, m_strServer, false, pageSize};
        // An ASSERT in a void helper ends only the helper; the calling test goes on unless it
        // checks for a fatal failure.
        ASSERT_TRUE(PublishInstallTree(request, report)) << report.Error();
    }
    void PublishGame(const std::string& releaseDir, const std::string& version) {
        PublishReport report;
        VersionTreeRequest request{releaseDir, version, m_strServer, false};
        ASSERT_TRUE(PublishGameTree(request, report)) << report.Error();
    }
    void PublishLauncher(const std::string& releaseDir, const std::string& version) {
        PublishReport report;
        VersionTreeRequest request{releaseDir, version, m_strServer, false};
        ASSERT_TRUE(PublishLauncherTree(request, report)) << report.Error();
    }
    void PublishStep(const std::string& oldDir, const std::string& oldVersion, const std::string& newDir,
                     const std::string& newVersion, uint64_t packageSize = kMinPackageSize) {
        PublishReport report;
        PatchRequest request;
        request.m_strOldDir = oldDir;
        request.m_strOldVersion = oldVersion;
        request.m_strNewDir = newDir;
        request.m_strNewVersion = newVersion;
        request.m_strOutRoot = m_strServer;
        request.m_nPackageSize = packageSize;
        ASSERT_TRUE(PublishPatchStep(request, report)) << report.Error();
    }

    // The game root as the player has it, without the launcher folder.
    std::map<std::string, std::string> GameTree() const { return Tree(m_strRoot, {"launcher"}); }
    // Taken by value, so the caller's map is left as it was; the list sits at the game root as
    // GameInfo.ini.
    static Files WithList(Files files, const std::string& list) {
        files["GameInfo.ini"] = list;
        return files;
    }

    // The applier's messages for one patch step, from its information file.
    static std::vector<Msg> ApplierMessages(const KtPatchInfo& info) {
        // m_nType 1, 2 and 3 are counted as new, changed and removed. The first count line totals
        // files plus packages, e.g. two packages holding 2 new, 2 changed and 1 removed file give
        // "7,2,2,1".
        const intptr_t nPackages = static_cast<intptr_t>(info.m_vecPackages.size());
        intptr_t nFiles = 0;
        int nNew = 0, nChanged = 0, nRemoved = 0;
        std::vector<const PatchFileInfo*> vecFiles;
        for (const auto& p : info.m_vecPackages)
            for (const auto& f : p.m_vecFiles) {
                ++nFiles;
                nNew += f.m_nType == 1;
                nChanged += f.m_nType == 2;
                nRemoved += f.m_nType == 3;
                vecFiles.push_back(&f);
            }
        std::vector<Msg> out;
        out.push_back({NM_PATCH_APPLY_START, 0, 0, ""});
        out.push_back({NM_PATCH_FILE_COUNT, 0, 0,
                       std::to_string(nFiles + nPackages) + "," + std::to_string(nNew) + "," +
                           std::to_string(nChanged) + "," + std::to_string(nRemoved)});
        out.push_back({NM_PATCH_UNPACK, 0, 0, ""});
        // The unpack phase reports the package count in l, then the name, the index k and progress
        // k of n for each package.
        out.push_back({NM_PATCH_UNPACK, 0, nPackages, ""});
        for (intptr_t k = 1; k <= nPackages; ++k) {
            out.push_back(
                {NM_PATCH_FILE_NAME, 0, 0, info.m_vecPackages[static_cast<size_t>(k - 1)].m_strName});
            out.push_back({NM_PATCH_FILE_INDEX, 0, k, ""});
            out.push_back({NM_PATCH_UNPACK, k, nPackages, ""});
        }
        out.push_back({NM_PATCH_ANALYSE, 0, 0, ""});
        // Analysis progress starts at (package count, file count), then gives name, index and
        // progress k of n for each file, in package order.
        out.push_back({NM_PATCH_ANALYSE_PROGRESS, nPackages, nFiles, ""});
        for (intptr_t k = 1; k <= nFiles; ++k) {
            out.push_back({NM_PATCH_FILE_NAME, 0, 0, vecFiles[static_cast<size_t>(k - 1)]->m_strPath});
            out.push_back({NM_PATCH_FILE_INDEX, 0, k, ""});
            out.push_back({NM_PATCH_ANALYSE_PROGRESS, k, nFiles, ""});
        }
        out.push_back({NM_PATCH_FILE_COUNT, 0, 0, std::to_string(nFiles) + ",0"}); // the rest carries nothing
        out.push_back({NM_PATCH_UPDATING, 0, 0, ""});
        // The update phase repeats the per-file triple, starting from 0 of the file count.
        out.push_back({NM_PATCH_UPDATE_PROGRESS, 0, nFiles, ""});
        for (intptr_t k = 1; k <= nFiles; ++k) {
            out.push_back({NM_PATCH_FILE_NAME, 0, 0, vecFiles[static_cast<size_t>(k - 1)]->m_strPath});
            out.push_back({NM_PATCH_FILE_INDEX, 0, k, ""});
            out.push_back({NM_PATCH_UPDATE_PROGRESS, k, nFiles, ""});
        }
        // The clear-cache report carries 1 in w; the done report ends the step.
        out.push_back({NM_PATCH_CLEAR_CACHE, 1, 0, ""});
        out.push_back({NM_PATCH_APPLY_DONE, 0, 0, ""});
        return out;
    }

    // Reports with the meaningless second half of the copy phase's counts cut off.
    std::vector<Msg> NormalisedReports() const {
        std::vector<Msg> out = m_window.Reports();
        for (size_t i = 0; i + 1 < out.size(); ++i)
            if (out[i].msg == NM_PATCH_FILE_COUNT && out[i + 1].msg == NM_PATCH_UPDATING) {
                // Cuts at the second comma, e.g. "5,0,12" becomes "5,0", the form ApplierMessages
                // expects. Text without a second comma is kept whole.
                const size_t second = out[i].text.find(',', out[i].text.find(',') + 1);
                out[i].text = out[i].text.substr(0, second);
            }
        return out;
    }

    static std::string Bytes(double d) {
        char text[64];
        // "%lf" prints six decimals, e.g. 1536 gives "1536.000000".
        std::snprintf(text, sizeof(text), "%lf", d);
        return text;
    }

    std::string m_strServer;
    kt_test::TestHttpServer m_server;
    kt_test::TestHttpServer m_dead;
    TestWindow m_window;
    ScriptedQuestions m_questions;
    // Declared last, so it is destroyed first, before the window, the questions and both servers
    // it uses.
    ProcedureManager m_manager;
};

} // namespace proc_test
