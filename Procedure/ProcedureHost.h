#pragma once
// What a procedure needs from its owner: the one download service, the questions to the player
// and the check for a running game. ProcedureManager is the host of the launcher's procedures;
// tests may host a procedure themselves.
#include <cstdint>
#include <string>

class ProcedureHost {
  public:
    virtual ~ProcedureHost() = default;

    // Downloads url (mixed separators allowed) to localPath; identifier = the procedure's kind.
    // True when the file is at the local path. Worker thread.
    virtual bool DownloadFile(const std::string& strUrl, const std::string& strLocalPath,
                              uint32_t nIdentifier) = 0;

    // Asks the player; 1 = OK, 2 = cancel (QuestionService). No question service: 2.
    virtual int AskQuestion(const std::wstring& strText, const std::wstring& strCaption) = 0;

    // When the game runs, asks whether to end it and ends it on OK. True when no game runs
    // afterwards; false when the player declined or ending it failed (the failure is logged with
    // the caller's source name and line number).
    virtual bool CloseRunningGame(const char* pszSource, int nLine) = 0;
};
