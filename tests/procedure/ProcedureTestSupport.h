#pragma once
// Shared pieces of the procedure tests: a fresh folder laid out as game root + launcher folder
// (the working directory), a recording window with a text decoder and per-message hooks, a
// scripted question service, and readers for Launch.log and folder trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Procedure/ProcedureMessages.h"
#include "Procedure/QuestionService.h"
#include "TestDir.h"
#include "patch/PatchMessages.h"
#include "platform/MessageTarget.h"

namespace proc_test {

// One recorded message with its text (or the four counts of 17673/17685) decoded.
struct Msg {
    uint32_t msg;
    intptr_t w;
    intptr_t l;
    std::string text;
    bool operator==(const Msg& o) const { return msg == o.msg && w == o.w && l == o.l && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Msg& m) {
    return os << "{" << m.msg << ", " << m.w << ", " << m.l << ", \"" << m.text << "\"}";
}

inline bool IsTextWParam(uint32_t msg) {
    return ProcedureMessageHasTextWParam(msg);
}
inline bool IsTextLParam(uint32_t msg) {
    return ProcedureMessageHasTextLParam(msg) || msg == NM_PATCH_FILE_NAME ||
           msg == NM_INSTALL_UNZIP_PAGE_NAME || msg == NM_VERLIST_LOAD_ENTRY;
}
inline bool IsCountsLParam(uint32_t msg) {
    return msg == NM_PATCH_FILE_COUNT || msg == NM_INSTALL_UNZIP_COUNT;
}

// The window of the tests. Records every message (pointer parameters replaced by 0 and their
// contents kept as text) and runs a hook for a message when one is set.
class TestWindow : public MessageTarget {
  public:
    using Hook = std::function<void(const Msg&)>;

    intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        Msg m{msg, static_cast<intptr_t>(wParam), lParam, {}};
        if (IsTextWParam(msg)) {
            m.text = wParam ? reinterpret_cast<const char*>(wParam) : "<null>";
            m.w = 0;
        } else if (IsTextLParam(msg)) {
            m.text = lParam ? reinterpret_cast<const char*>(lParam) : "<null>";
            m.l = 0;
        } else if (IsCountsLParam(msg)) {
            const int32_t* p = reinterpret_cast<const int32_t*>(lParam);
            m.text = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
                     std::to_string(p[3]);
            m.l = 0;
        }
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecAll.push_back(m);
            auto it = m_mapHooks.find(msg);
            if (it != m_mapHooks.end())
                hook = it->second;
        }
        if (hook)
            hook(m);
        return 0;
    }

    void SetHook(uint32_t msg, Hook hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mapHooks[msg] = std::move(hook);
    }

    std::vector<Msg> All() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecAll;
    }
    // Everything but the download notifications, whose number depends on the transfer.
    std::vector<Msg> Reports() const {
        std::vector<Msg> out;
        for (const Msg& m : All())
            if (m.msg != NM_DOWNLOAD_PROGRESS && m.msg != NM_DOWNLOAD_SPEED)
                out.push_back(m);
        return out;
    }
    std::vector<Msg> Only(uint32_t msg) const {
        std::vector<Msg> out;
        for (const Msg& m : All())
            if (m.msg == msg)
                out.push_back(m);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecAll.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<Msg> m_vecAll;
    std::map<uint32_t, Hook> m_mapHooks;
};

// Answers every question with a fixed answer and records what was asked.
class ScriptedQuestions : public QuestionService {
  public:
    explicit ScriptedQuestions(int nAnswer = kCancel) : m_nAnswer(nAnswer) {}
    int Ask(const std::wstring& text, const std::wstring& caption) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecAsked.push_back({text, caption});
        return m_nAnswer;
    }
    std::vector<std::pair<std::wstring, std::wstring>> Asked() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecAsked;
    }
    void SetAnswer(int nAnswer) { m_nAnswer = nAnswer; }

  private:
    mutable std::mutex m_mutex;
    int m_nAnswer;
    std::vector<std::pair<std::wstring, std::wstring>> m_vecAsked;
};

// A fresh folder "<tmp>/root" as the game root with "<tmp>/root/launcher" as the working
// directory; the private temporary folder is "<tmp>/tmp".
class LayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_strBase = m_dir.Path();
        m_strRoot = m_strBase + "/root";
        m_strLauncher = m_strRoot + "/launcher";
        std::filesystem::create_directories(m_strLauncher);
        std::filesystem::create_directories(m_strBase + "/tmp");
        setenv("KT_TEMP_DIR", (m_strBase + "/tmp").c_str(), 1);
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_strLauncher);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(m_oldCwd, ec);
    }

    std::string Launcher(const std::string& rel) const { return m_strLauncher + "/" + rel; }
    std::string Root(const std::string& rel) const { return m_strRoot + "/" + rel; }
    std::string Base(const std::string& rel) const { return m_strBase + "/" + rel; }

    // Launch.log lines without the time stamp.
    std::vector<std::string> LogLines() const { return TestDir::LogTexts(Launcher("Launch.log")); }
    std::vector<std::string> LogLinesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& s : LogLines())
            if (s.rfind(prefix, 0) == 0)
                out.push_back(s);
        return out;
    }
    bool LogHas(const std::string& line) const {
        for (const std::string& s : LogLines())
            if (s == line)
                return true;
        return false;
    }
    void ClearLog() const { std::filesystem::remove(Launcher("Launch.log")); }

    // Every regular file below dir, relative path -> contents; names in skip (top level) left out.
    static std::map<std::string, std::string> Tree(const std::string& dir,
                                                   const std::vector<std::string>& skip = {}) {
        std::map<std::string, std::string> out;
        if (!std::filesystem::exists(dir))
            return out;
        for (auto it = std::filesystem::recursive_directory_iterator(dir);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const std::string rel = std::filesystem::relative(it->path(), dir).generic_string();
            const std::string top = rel.substr(0, rel.find('/'));
            bool bSkip = false;
            for (const std::string& s : skip)
                bSkip = bSkip || s == top;
            if (bSkip) {
                if (it->is_directory())
                    it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file())
                out[rel] = TestDir::Read(it->path().string());
        }
        return out;
    }

    TestDir m_dir;
    std::string m_strBase;
    std::string m_strRoot;
    std::string m_strLauncher;
    std::filesystem::path m_oldCwd;
};

} // namespace proc_test
