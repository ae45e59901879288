// Copying the launcher's client folder into the game's.
#include <gtest/gtest.h>

#include "Procedure/DeployClientFolder.h"
#include "ProcedureTestSupport.h"

using namespace proc_test;

namespace {

// Only a client folder counts: a launcher file elsewhere leaves the game tree empty and logs
// nothing containing "wan", the text the deploy case below does log.
TEST_F(LayoutTest, DeployWithoutClientFolderDoesNothing) {
    TestDir::Write(Launcher("other/a.txt"), "a");
    DeployClientFolder();
    // The launcher folder is left out of the tree so that only what the deploy wrote is compared.
    EXPECT_EQ(Tree(m_strRoot, {"launcher"}), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(LogHas("wan"));
}

TEST_F(LayoutTest, DeployKeepsTheFolderNamesLetterCase) {
    TestDir::Write(Launcher("Client/Data/a.txt"), "a");
    TestDir::Write(Launcher("Client/b.txt"), "b");
    DeployClientFolder();
    // The folder arrives as "Client", spelled as in the launcher and not lower-cased.
    const std::map<std::string, std::string> expected = {{"Client/Data/a.txt", "a"}, {"Client/b.txt", "b"}};
    EXPECT_EQ(Tree(m_strRoot, {"launcher"}), expected);
    EXPECT_TRUE(LogHas("wan"));
}

TEST_F(LayoutTest, DeployReplacesOnlyFilesThatDiffer) {
    TestDir::Write(Launcher("client/same.txt"), "same");
    TestDir::Write(Launcher("client/diff.txt"), "new");
    TestDir::Write(Root("client/same.txt"), "same");
    TestDir::Write(Root("client/diff.txt"), "old");
    // extra.txt exists only in the game's folder; it surviving shows the deploy removes nothing.
    TestDir::Write(Root("client/extra.txt"), "stays");
    DeployClientFolder();
    const std::map<std::string, std::string> expected = {
        {"client/diff.txt", "new"}, {"client/extra.txt", "stays"}, {"client/same.txt", "same"}};
    EXPECT_EQ(Tree(m_strRoot, {"launcher"}), expected);
}

} // namespace
