#pragma once
// The manager's and the procedures' questions, shown by the view's message box on the UI thread
// (directly when asked from it).
#include "Procedure/QuestionService.h"
#include "app/UiLoop.h"
#include "app/View.h"

class ViewQuestionService : public QuestionService {
  public:
    ViewQuestionService(UiLoop& loop, View& view) : m_loop(loop), m_view(view) {}

    int Ask(const std::wstring& strText, const std::wstring& strCaption) override {
        int nAnswer = kCancel;
        m_loop.Invoke([&] { nAnswer = m_view.ShowMessageBox(strText, strCaption); });
        return nAnswer;
    }

  private:
    UiLoop& m_loop;
    View& m_view;
};
