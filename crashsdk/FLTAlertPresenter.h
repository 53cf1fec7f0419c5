#pragma once
// How the crash kit asks the user something: the kit has no widgets, so the application
// hands it a presenter (app/ shows a QMessageBox). The kit calls it on the main thread.

#include "crashsdk/CrashSDKExport.h"

#include <QString>
#include <QStringList>

class CRASHSDK_EXPORT FLTAlertPresenter {
public:
    // The first button's answer; the n-th button (from 0) answers firstButtonReturn + n.
    static constexpr int firstButtonReturn = 1000;

    virtual ~FLTAlertPresenter();
    // Shows a modal alert with the buttons in this order (the first is the default) and
    // answers the chosen button's number.
    virtual int runModal(const QString& title, const QString& message, const QStringList& buttons) = 0;
};
