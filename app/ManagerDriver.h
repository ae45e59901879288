/*
 * Adapts a ProcedureManager reference to the interface the window controller drives; only the
 * reference is held, so the manager must outlive this driver, and each override is a one-line
 * forward.
 */
#pragma once
// ProcedureDriver over the process-wide ProcedureManager.
#include "app/ProcedureDriver.h"

class ProcedureManager;

class ManagerDriver : public ProcedureDriver {
  public:
    explicit ManagerDriver(ProcedureManager& manager) : m_manager(manager) {}

    void Init(MessageTarget* pWindow, QuestionService* pQuestions,
              const std::string& strSettingsFile) override;
    bool StartSelfPatch() override;
    bool StartGamePatch(const std::string& strBaseUrl) override;
    bool StartGameRepair(const std::string& strBaseUrl) override;
    bool StartGameInstall(const std::string& strBaseUrl) override;
    void Cancel() override;
    bool IsWorkerRunning() const override;

  private:
    ProcedureManager& m_manager;
};
