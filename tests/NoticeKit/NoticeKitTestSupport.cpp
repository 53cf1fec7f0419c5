/*
 * Puts each test on its own defaults file and collects the side effects that can be checked
 * afterwards. SetUp derives a bundle identifier from the running test's name, and storedDefault
 * then reads the file that identifier leads to. Completions, log lines and opened URLs are
 * appended to lists as they arrive, the log lines through a process-wide list because a message
 * handler is a bare function. TearDown works in a fixed order: scheduling, requests in flight,
 * open alerts, then the overrides.
 */
#include "tests/NoticeKit/NoticeKitTestSupport.h"

#include "NoticeKit/NKBundleInfo.h"
#include "NoticeKit/NKEnvironment.h"
#include "NoticeKit/NKUserDefaults.h"

#include "tests/support/TestHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCborMap>
#include <QCborValue>
#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace nktest {

namespace {

QStringList& capturedLines() {
    static QStringList lines;
    return lines;
}

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedLines().append(message);
}

} // namespace

// A syntax error fails the test but does not stop it: the caller goes on with an empty map. A
// top-level array gives an empty map as well, without a failure.
QVariantMap object(const char* json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object().toVariantMap();
}

// The callback holds this log's address, so the log must outlive whatever may still call it. The
// three lists grow together, and one index describes one call.
NKMessageCompletion CompletionLog::completion() {
    return [this](const std::shared_ptr<NKMessage>& message, NKMessageStatus status,
                  const std::optional<NKError>& error) {
        statuses.append(status);
        messages.append(message);
        errors.append(error);
    };
}

// Captures share one list and the destructor goes back to Qt's default handler, so only one should
// live at a time.
LogCapture::LogCapture() {
    capturedLines().clear();
    qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(nullptr);
}

QStringList LogCapture::lines() const {
    return capturedLines();
}

bool LogCapture::contains(const QString& prefix) const {
    return std::any_of(capturedLines().cbegin(), capturedLines().cend(),
                       [&](const QString& line) { return line.startsWith(prefix); });
}

namespace {
// "file" is caught too, so that a local file handed to the desktop shows up as opened.
const QStringList sinkSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                              QStringLiteral("file")};
} // namespace

// Qt finds the slot by its name at run time, so renaming open would break this without a compile
// error.
OpenedUrls::OpenedUrls() {
    for (const QString& scheme : sinkSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

OpenedUrls::~OpenedUrls() {
    for (const QString& scheme : sinkSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

QMessageBox* visibleAlert() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<QMessageBox*>(window); alert && alert->isVisible())
            return alert;
    }
    return nullptr;
}

int visibleAlertCount() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return int(std::count_if(windows.cbegin(), windows.cend(), [](QWidget* window) {
        return qobject_cast<QMessageBox*>(window) && window->isVisible();
    }));
}

void pressButton(QMessageBox* alert, int index) {
    // These assertions leave only this function; the calling test runs on after a failure.
    ASSERT_NE(alert, nullptr);
    ASSERT_LT(index, alert->buttons().size());
    alert->buttons().at(index)->click();
}

QVariant storedDefault(const QString& key) {
    QFile file(NKUserDefaults::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCborValue::fromCbor(file.readAll()).toMap().value(key).toVariant();
}

void NoticeKitTest::SetUp() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QString::fromUtf8(test->test_suite_name()) + u'.' + QString::fromUtf8(test->name());
    // Parameterised names contain slashes: Suite/Name.Test/0 becomes Suite-Name.Test-0.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("-"));
    bundleIdentifier = QStringLiteral("com.quenvo.test.") + name;
    NKBundleInfo::setInfoValue(QStringLiteral("CFBundleIdentifier"), bundleIdentifier);
    NKEnvironment::setPreferredLanguages(QStringList{QStringLiteral("en")});
}

void NoticeKitTest::TearDown() {
    // Comes before the wait below, since a schedule still running could start another request
    // meanwhile.
    NKMessage::unscheduleMessagePresentation();
    // Checks still in flight finish before the next test, so that none outlives the process
    // inside Qt's network thread (where it would show as a leak at exit).
    if (NKRuntime* runtime = NKRuntime::instance()) {
        EXPECT_TRUE(qvtest::waitUntil(
            [runtime] { return runtime->network().findChildren<QNetworkReply*>().isEmpty(); }));
    }
    // Alerts a test left open go without answering, so that no completion outlives its test.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(window))
            delete window;
    }
    // Runs pending deleteLater calls now rather than in the next test's event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NKBundleInfo::resetInfoOverrides();
    NKEnvironment::setPreferredLanguages(std::nullopt);
    NKEnvironment::setTransferTimeout(60s);
}

void NoticeKitTest::setInfo(const QString& key, const QVariant& value) {
    NKBundleInfo::setInfoValue(key, value);
}

} // namespace nktest
