/*
 * Tests both ends of the web view's script error reporting. The first test runs the page-side hook
 * in node with a fake window and checks which handlers were called and what was posted. The second
 * hands message bodies to the native handler and checks what reaches the custom exception file of
 * the process's report, draining the queues before each read.
 */
#include "crashsdk/reports/FLTWebView.h"

#include "CaptureTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the page-side hook in node against a stand-in window: the page's own handlers, a
// handler the page sets after the hook, and the posted messages, as JSON.
QJsonDocument runInPage(const QString& page) {
    const QTemporaryDir dir;
    QFile harness(dir.path() + u"/page.js"_s);
    if (!harness.open(QIODevice::WriteOnly))
        return {};
    // Provides what the hook expects of a page: a window with the faultline message handler, whose
    // postMessage collects into posted. The page text appended after it can use calls and vm as
    // well.
    harness.write(R"(
const vm = require('vm');
const posted = [], calls = [];
globalThis.window = {webkit: {messageHandlers: {faultline: {postMessage(m) { posted.push(m); }}}}};
)");
    harness.write(page.toUtf8());
    harness.close();
    QProcess node;
    node.start(u"node"_s, {harness.fileName()});
    // The hook goes in through standard input, and the page text decides when to run it by reading
    // descriptor 0. That lets a test set handlers before and after the hook.
    node.write(FLTWebViewErrorScript().toUtf8());
    // Without this the page's read of standard input would wait for more and node would run into
    // the timeout.
    node.closeWriteChannel();
    node.waitForFinished(20000);
    // If node fails or prints something else, this is a null document and the comparisons in the
    // test fail.
    return QJsonDocument::fromJson(node.readAllStandardOutput());
}

} // namespace

TEST(FLTWebView, TheHookPostsErrorsAndKeepsThePagesOwnHandlers) {
    if (QStandardPaths::findExecutable(u"node"_s).isEmpty())
        GTEST_SKIP() << "node is not installed";
    // The page's handler set before load stays called; one set after the hook ran is
    // taken back over at load and still called.
    const QJsonDocument result = runInPage(uR"(
window.onerror = function(msg) { calls.push('before:' + msg); };
window.onload = function() { calls.push('load'); };
vm.runInThisContext(require('fs').readFileSync(0, 'utf8'));
window.onerror('first', 'https://page/', 1, 2, null);
window.onerror = function(msg) { calls.push('after:' + msg); };
window.onload();
window.onerror('second', 'https://page/', 3, 4, null);
console.log(JSON.stringify({posted, calls}));
)"_s);
    // The second error reaches the newer handler alone: the one set before the hook was replaced
    // by the page itself and must not be called again.
    EXPECT_EQ(result[u"calls"_s].toVariant().toStringList(),
              (QStringList{u"before:first"_s, u"load"_s, u"after:second"_s}));
    const QVariantList posted = result[u"posted"_s].toVariant().toList();
    // Two posts show that the hook still sees errors after the page has overwritten
    // window.onerror, once load has run.
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[1].toMap(), (QVariantMap{{u"msg"_s, u"second"_s}, {u"url"_s, u"https://page/"_s},
                                               {u"line"_s, 3}, {u"column"_s, 4}}));
}

TEST(FLTWebView, OnlyAMapBodyIsRecordedAsAScriptException) {
    const QString report = capturetest::reportDirectory();
    EXPECT_FALSE(FLTWebViewInstallErrorScript());
    EXPECT_FALSE(FLTWebViewHandleScriptMessage(u"just a string"_s));
    // Earlier tests in the process may have exceptions queued; they must be on disk before the
    // starting content is read.
    capturetest::drainQueues();
    const QByteArray before = capturetest::readAll(report + u"/custom_exception_a.clsrecord"_s);
    EXPECT_TRUE(FLTWebViewHandleScriptMessage(QVariantMap{{u"msg"_s, u"ReferenceError: x is not defined"_s}}));
    capturetest::drainQueues();
    const QByteArray after = capturetest::readAll(report + u"/custom_exception_a.clsrecord"_s);
    ASSERT_GT(after.size(), before.size());
    // The file is shared by the process, so only the bytes added since then are searched.
    const QByteArray added = after.mid(before.size());
    EXPECT_TRUE(added.contains("\"javascript\"")) << added.constData();
    // The message is stored in hex, so its plain text would not be found in the file.
    EXPECT_TRUE(added.contains(QByteArray("ReferenceError: x is not defined").toHex())) << added.constData();
}
