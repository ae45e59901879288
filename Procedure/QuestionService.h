#pragma once
// The questions the procedures and the manager put to the player ("the game is running, end
// it?", "not enough disk space"). The front end provides it: the skinned message box in the
// window, an answer policy in the terminal, a scripted answer in tests.
//
// Ask is called from the UI thread (StartGameRepair) and from the procedure worker
// (DownloadFile, the game patch run). An implementation shows the question on the UI thread and
// must call directly when it is already on it, never wait for the UI thread from the UI thread.
#include <string>

class QuestionService {
  public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    virtual ~QuestionService() = default;
    // text and caption as the message box shows them ("\r\n" is a line break).
    // Returns 1 when the player confirmed (OK), 2 when the box was cancelled or closed.
    virtual int Ask(const std::wstring& text, const std::wstring& caption) = 0;
};
