/*
 * Builds the page script that reports a web page's errors and turns the messages it posts into
 * recorded exceptions. Of each message only the text under "msg" is kept; url, line and column are
 * sent by the page but not read here.
 */
#include "crashsdk/reports/FLTWebView.h"

#include "crashsdk/capture/FLTException.h"

using namespace Qt::StringLiterals;

namespace {

// Names faultlineOnError before its definition, which works because function declarations are
// hoisted within one script. At load the hook takes window.onerror back if the page has replaced
// it, keeping the page's handler to call later.
const char* const installerPart =
    "var faultlineOriginalOnLoad = window.onload;\n"
    "var faultlineOriginalOnError = window.onerror;\n"
    "window.onerror = faultlineOnError;\n"
    "window.onload = faultlineOnLoad;\n"
    "function faultlineOnLoad() {\n"
    "  if (window.onerror !== faultlineOnError) {\n"
    "    faultlineOriginalOnError = window.onerror;\n"
    "  }\n"
    "  window.onerror = faultlineOnError;\n"
    "  if (typeof faultlineOriginalOnLoad === 'function') {\n"
    "    faultlineOriginalOnLoad.apply(this, arguments);\n"
    "  }\n"
    "}\n";

const char* const errorFunction =
    "function faultlineOnError(msg, url, line, column, error) {\n"
    "  window.webkit.messageHandlers.faultline.postMessage({msg: msg, url: url, line: line, column: column});\n"
    "  if (typeof faultlineOriginalOnError === 'function') {\n"
    "    return faultlineOriginalOnError(msg, url, line, column, error);\n"
    "  }\n"
    "}\n";

} // namespace

QString FLTWebViewErrorScript() {
    return QString::fromUtf8(installerPart) + QString::fromUtf8(errorFunction);
}

bool FLTWebViewInstallErrorScript() {
    return false;
}

bool FLTWebViewHandleScriptMessage(const QVariant& body) {
    if (body.typeId() != QMetaType::QVariantMap)
        return false;
    const QByteArray message = body.toMap().value(u"msg"_s).toString().toUtf8();
    FLTExceptionRecord(FLTExceptionTypeJavascript, "exception", message.constData(), nullptr, false);
    return true;
}
