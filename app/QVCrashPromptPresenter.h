#pragma once
// The crash kit's question before it sends a report (when the service turns the prompt
// on), shown as a modal alert with the kit's texts and buttons in its order; the
// first button is the default. Main thread only, as the kit calls it.

#include "crashsdk/FLTAlertPresenter.h"

class QVCrashPromptPresenter final : public FLTAlertPresenter {
public:
    int runModal(const QString& title, const QString& message, const QStringList& buttons) override;
};
