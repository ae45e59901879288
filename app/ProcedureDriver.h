#pragma once
// The part of the procedure manager that the window controller drives. The launcher hands it
// the real manager (ManagerDriver); tests script it.
#include <string>

class MessageTarget;
class QuestionService;

class ProcedureDriver {
  public:
    virtual ~ProcedureDriver() = default;
    virtual void Init(MessageTarget* pWindow, QuestionService* pQuestions,
                      const std::string& strSettingsFile) = 0;
    virtual bool StartSelfPatch() = 0;
    virtual bool StartGamePatch(const std::string& strBaseUrl) = 0;
    // False when the player keeps a running game (nothing started).
    virtual bool StartGameRepair(const std::string& strBaseUrl) = 0;
    virtual bool StartGameInstall(const std::string& strBaseUrl) = 0;
    // Sets the stop event; the running procedure stops at its next check point.
    virtual void Cancel() = 0;
    // Whether the last started procedure run has not finished yet (no waiting).
    virtual bool IsWorkerRunning() const = 0;
};
