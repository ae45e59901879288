#pragma once
// The terminal front end (--headless): the window controller on a loop of its own, with the
// terminal view, the real procedure manager and telemetry. It ends the process itself.
#include <string>
#include <vector>

struct HeadlessOptions {
    bool bHeadless = false; // --headless (until the Qt window exists every run is headless)
    bool bYes = false;      // --yes: questions are answered OK
    bool bStart = false;    // --start: press the start button at the ready state

    // The front end's flags among the arguments handed on by the start-up (exact words).
    static HeadlessOptions Parse(const std::vector<std::string>& vecArgs);
};

class HeadlessFrontEnd {
  public:
    // Exit statuses besides 0 (ready reached, or the game started).
    static constexpr int kStatusFailed = 1;
    static constexpr int kStatusInterrupted = 130;

    HeadlessFrontEnd(const HeadlessOptions& options, bool bRepairRequested,
                     std::vector<std::string> vecPassOnArgs);

    // Runs the window's life and ends the process: after the last log line and the pending
    // events it exits at once (workers are never joined), or replaces itself with the relaunched
    // launcher after a self-update.
    [[noreturn]] void RunAndExit();

  private:
    HeadlessOptions m_options;
    bool m_bRepairRequested;
    std::vector<std::string> m_vecPassOnArgs;
};

// The usage text of --help.
const char* HeadlessUsage();
