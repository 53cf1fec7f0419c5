#include "NoticeKit/NKEnvironment.h"

#include "NoticeKit/NKMessage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

using namespace std::chrono_literals;

namespace NKEnvironment {

namespace {

std::optional<QStringList>& languagesForTesting() {
    static std::optional<QStringList> languages;
    return languages;
}

std::chrono::milliseconds& timeout() {
    static std::chrono::milliseconds value = 60s;
    return value;
}

} // namespace

QStringList preferredLanguages() {
    if (languagesForTesting())
        return *languagesForTesting();
    return QLocale::system().uiLanguages();
}

void setPreferredLanguages(const std::optional<QStringList>& languages) {
    languagesForTesting() = languages;
}

std::chrono::milliseconds transferTimeout() {
    return timeout();
}

void setTransferTimeout(std::chrono::milliseconds value) {
    timeout() = value;
}

} // namespace NKEnvironment

NKRuntime::NKRuntime(QObject* parent)
    : QObject(parent) {
    setObjectName(QStringLiteral("NKRuntime"));
    checkTimer_.setObjectName(QStringLiteral("NKMessageCheckTimer"));
    connect(&checkTimer_, &QTimer::timeout, this, [this] { NKMessage::scheduledTimerFired(checkTimer_); });
}

namespace {

QPointer<NKRuntime>& runtimeSlot() {
    static QPointer<NKRuntime> runtime;
    return runtime;
}

void destroyRuntime() {
    delete runtimeSlot().data();
}

} // namespace

NKRuntime* NKRuntime::instance() {
    QPointer<NKRuntime>& runtime = runtimeSlot();
    if (!runtime && QCoreApplication::instance()) {
        runtime = new NKRuntime(QCoreApplication::instance());
        // Gone while the application still exists: the network manager's thread may deliver
        // an event while the manager is destroyed, and the application's children go only
        // once it has cleared itself, when such an event crashed the process on its way out.
        qAddPostRoutine(destroyRuntime);
    }
    return runtime.data();
}
