/*
 * Collects what one publishing run reports and draws a throttled progress line on stderr. Callers
 * record the first error through Fail, add warnings and written files, call Progress during long
 * loops and EndProgress before printing. PrintSummary then lists the written files.
 */
#include "tools/PublishReport.h"

#include <cstdio>

#include "common/StringUtil.h"
#include "platform/Event.h"

// Later failures still return false but keep the earlier text, so the cause reported is the first
// one.
bool PublishReport::Fail(const std::string& text) {
    if (m_strError.empty())
        m_strError = text;
    return false;
}

void PublishReport::Warn(const std::string& text) {
    m_vecWarnings.push_back(text);
}

void PublishReport::Wrote(const std::string& relPath, int64_t size, bool descriptor) {
    m_vecWritten.push_back({relPath, size, descriptor});
}

void PublishReport::Progress(const std::string& phase, uint64_t done, uint64_t total,
                             const std::string& item) {
    if (!m_bShowProgress)
        return;
    uint32_t now = platform::GetTick32();
    // A redraw is skipped only when a line is already shown, this is not the last step, and fewer
    // than 200 ticks have passed. The unsigned subtraction stays correct when the tick counter
    // wraps around.
    if (m_bLineShown && done != total && now - m_nLastDraw < 200)
        return;
    m_nLastDraw = now;
    std::string shown = item;
    // Example: a 60-character item becomes "..." plus its last 47 characters, 50 in all.
    if (shown.size() > 50)
        shown = "..." + shown.substr(shown.size() - 47);
    // Example: done 3 of total 8 shows 37%. A total of 0 shows 100% instead of dividing by zero.
    unsigned percent = total ? static_cast<unsigned>(done * 100 / total) : 100;
    // "\r" returns to the start of the line and "\033[K" clears to its end, so a shorter redraw
    // leaves no tail of the previous one.
    std::fprintf(stderr, "\r\033[K%s [%3u%%] %llu/%llu %s", phase.c_str(), percent,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 shown.c_str());
    std::fflush(stderr);
    m_bLineShown = true;
}

void PublishReport::EndProgress() {
    if (m_bLineShown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_bLineShown = false;
    }
}

int64_t PublishReport::WrittenBytes() const {
    int64_t total = 0;
    for (const auto& file : m_vecWritten)
        total += file.m_nSize;
    return total;
}

void PublishReport::PrintSummary(std::ostream& out, bool verbose) const {
    size_t others = 0;
    int64_t otherBytes = 0;
    for (const auto& file : m_vecWritten) {
        // Descriptor files are always listed; the others are only summed into one line unless
        // verbose is set.
        if (file.m_bDescriptor || verbose) {
            out << "  " << file.m_strPath << "  " << file.m_nSize << " bytes";
            if (file.m_nSize >= 1024)
                out << " (" << FormatByteSize(file.m_nSize) << ")";
            out << "\n";
        } else {
            ++others;
            otherBytes += file.m_nSize;
        }
    }
    if (others)
        out << "  and " << others << " other file" << (others == 1 ? "" : "s") << ", " << otherBytes
            << " bytes (" << FormatByteSize(otherBytes) << ")\n";
    out << "Wrote " << m_vecWritten.size() << " file" << (m_vecWritten.size() == 1 ? "" : "s") << ", "
        << WrittenBytes() << " bytes (" << FormatByteSize(WrittenBytes()) << ") in total.\n";
}
