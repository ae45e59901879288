#pragma once
// The window's MessageTarget for the front ends' own loop: a report from a worker runs the
// handler on the UI thread and returns its answer only after it ran; on the UI thread itself the
// handler is called directly.
#include <functional>

#include "app/UiLoop.h"
#include "platform/MessageTarget.h"

class UiMessageTarget : public MessageTarget {
  public:
    using Handler = std::function<intptr_t(uint32_t, uintptr_t, intptr_t)>;

    UiMessageTarget(UiLoop& loop, Handler fnHandler) : m_loop(loop), m_fnHandler(std::move(fnHandler)) {}

    intptr_t Send(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) override {
        intptr_t nResult = 0;
        m_loop.Invoke([&] { nResult = m_fnHandler(nMsg, wParam, lParam); });
        return nResult;
    }

  private:
    UiLoop& m_loop;
    Handler m_fnHandler;
};
