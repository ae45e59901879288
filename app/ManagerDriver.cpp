/*
 * Implements each ProcedureDriver call by forwarding it unchanged to the referenced
 * ProcedureManager and returning its result, keeping no state of its own.
 */
#include "app/ManagerDriver.h"

#include "Procedure/ProcedureManager.h"

void ManagerDriver::Init(MessageTarget* pWindow, QuestionService* pQuestions,
                         const std::string& strSettingsFile) {
    m_manager.Init(pWindow, pQuestions, strSettingsFile);
}

bool ManagerDriver::StartSelfPatch() {
    return m_manager.StartSelfPatch();
}

bool ManagerDriver::StartGamePatch(const std::string& strBaseUrl) {
    return m_manager.StartGamePatch(strBaseUrl);
}

// A false answer from the manager passes straight back, so the controller queues no waiting repair
// mode.
bool ManagerDriver::StartGameRepair(const std::string& strBaseUrl) {
    return m_manager.StartGameRepair(strBaseUrl);
}

bool ManagerDriver::StartGameInstall(const std::string& strBaseUrl) {
    return m_manager.StartGameInstall(strBaseUrl);
}

void ManagerDriver::Cancel() {
    m_manager.Cancel();
}

bool ManagerDriver::IsWorkerRunning() const {
    return m_manager.IsWorkerRunning();
}
