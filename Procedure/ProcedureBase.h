#pragma once
// The procedure interface: one update task whose Execute runs on the manager's worker thread
// and returns a result code (ProcedureResults.h).
#include <cstdint>
#include <string>

#include "platform/Event.h"

class MessageTarget;
class ProcedureHost;

class ProcedureBase {
  public:
    ProcedureBase() = default;
    virtual ~ProcedureBase() = default;
    ProcedureBase(const ProcedureBase&) = delete;
    ProcedureBase& operator=(const ProcedureBase&) = delete;

    // Slot 0: the kind (1 self-update, 2 game repair, 3 game patch, 5 game install); also the
    // identifier handed to DownloadFile.
    virtual int GetProcedureType() = 0;
    // Slot 1: stores the window (null: report nothing) and the stop event, reads the procedure's
    // own settings and derives its server URLs and local paths.
    virtual void Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                            platform::ManualResetEvent* pStopEvent) = 0;
    // Slot 2: the whole task.
    virtual int Execute() = 0;
    // Slot 3: derives the primary server URLs from the base.
    virtual void SetPrimaryBaseUrl(std::string strBase) = 0;

    // The owner that downloads for this procedure; set once by whoever creates it.
    void SetHost(ProcedureHost* pHost) { m_pHost = pHost; }
    ProcedureHost* GetHost() const { return m_pHost; }

  protected:
    // Reports to the window, when one is set.
    void SendToWindow(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) const;
    void SendText(uint32_t nMsg, const std::string& strText) const;  // text as wParam, lParam 0
    void SendTextL(uint32_t nMsg, const std::string& strText) const; // 0 as wParam, text as lParam
    bool IsStopSignalled() const;

    // DownloadFile of the host with this procedure's kind; false without a host.
    bool DownloadFile(const std::string& strUrl, const std::string& strLocalPath);
    // Tries the three URLs in order (primary, backup 1, backup 2); true at the first success.
    bool DownloadFromAny(const std::string& strUrl1, const std::string& strUrl2, const std::string& strUrl3,
                         const std::string& strLocalPath);

    // Reads a "version" file: at most 64 bytes, unconverted, all white space removed. False
    // when it cannot be opened or holds 64 bytes or more.
    static bool ReadVersionFile(const std::string& strPath, std::string& strVersion);
    // A launcher.ini value; a missing or empty value gives the default (values cut to 259 bytes).
    static std::string ReadSetting(const std::string& strSection, const std::string& strKey,
                                   const std::string& strDefault, const std::string& strFile);
    // A version from the server is joined to folder names ("Game_" + v, "AutoPatch_" + from + "_" + to):
    // it must not carry a separator, a drive colon, or be "." or "..". Empty is allowed.
    static bool IsPlainVersion(const std::string& strVersion);
    // "%lf" of a byte count, as the window reads it back.
    static std::string FormatBytesText(double dBytes);
    // The decimal size item of a package or page line, 64-bit (atoll rule: leading number or 0).
    static int64_t ParseSizeItem(const std::string& strItem);

    MessageTarget* m_pWindow = nullptr;
    platform::ManualResetEvent* m_pStopEvent = nullptr;

  private:
    ProcedureHost* m_pHost = nullptr;
};
