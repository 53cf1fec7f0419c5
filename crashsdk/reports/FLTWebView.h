#pragma once
// Script errors of a web view, as a custom exception of the crash reporter: the page-side
// hook (it keeps and still calls the page's own onerror and onload, and posts each error
// to the "faultline" message handler) and the handler of its messages. No web engine is
// part of this system, so the hook is never installed; the script text and the message
// handler stand ready for one. Any thread.

#include <QString>
#include <QVariant>

// The page-side hook: the installer part, then the error function.
[[nodiscard]] QString FLTWebViewErrorScript();
// False: no user-script class exists here.
bool FLTWebViewInstallErrorScript();
// Records a map body's "msg" as a custom exception of type 3 named "exception"; false
// (nothing recorded) for any other body.
bool FLTWebViewHandleScriptMessage(const QVariant& body);
