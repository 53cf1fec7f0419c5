// Fetching the message document and the repeating check timer.

#include "NoticeKit/NKMessage.h"

#include "NoticeKit/NKBundleInfo.h"
#include "NoticeKit/NKEnvironment.h"
#include "NoticeKit/NKLoader.h"
#include "NoticeKit/NKSystemInfo.h"
#include "NoticeKit/NKUserDefaults.h"
#include "NoticeKit/NKValue.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Fetches message documents over the network, once on request or repeatedly on a timer, and passes
// the decoded messages on for presentation. The shorter overloads fill in defaults and end in
// messageWithRequest(), which counts the check, adds the "X-Notice" header, loads and decodes. The
// presenting calls wrap their completion around that same path and show the message on a later
// turn of the event loop. Timer checks take their URL from a property on the timer and their
// message class from a shared static, so both must be set before the first check runs.
const QString messageURLKey = u"NKMessageURL"_s;
const QString checkIntervalKey = u"NKMessageCheckInterval"_s;
const QString numberOfChecksKey = u"number-of-message-checks"_s;
const char* const userInfoProperty = "userInfo";
const QString userInfoURLKey = u"url"_s;

constexpr double defaultCheckInterval = 21600;
constexpr double minimumCheckInterval = 3600;

void logInvalidInfoValue(const QString& key, const QVariant& value) {
    qWarning().noquote() << u"Invalid %1 of class %2 (%3)"_s.arg(key, NKValue::typeName(value),
                                                                 NKValue::describe(value));
}

double checkIntervalFromInfo() {
    // An absent value takes the default silently; one that is present but not readable as a number
    // is logged as well. A number is returned unchecked, since timerInterval() applies the limits.
    const QVariant value = NKBundleInfo::objectForInfoDictionaryKey(checkIntervalKey);
    if (!value.isValid())
        return defaultCheckInterval;
    if (const std::optional<double> seconds = NKValue::doubleValue(value))
        return *seconds;
    logInvalidInfoValue(checkIntervalKey, value);
    return defaultCheckInterval;
}

// Seconds to timer milliseconds: at least an hour, and no more than a QTimer holds.
std::chrono::milliseconds timerInterval(double seconds) {
    // The negated comparison also catches NaN, for which every ordinary comparison is false;
    // written as "seconds < minimum", the test would let it through.
    if (!(seconds >= minimumCheckInterval))
        seconds = minimumCheckInterval;
    constexpr double longest = std::numeric_limits<int>::max();
    // The cap is applied while the value is still a double, before the conversion to an integer.
    // 21600 s becomes 21600000 ms; 3000000 s would be 3000000000 ms and is cut to 2147483647, a
    // little under 25 days.
    return std::chrono::milliseconds(qint64(std::min(seconds * 1000.0, longest)));
}

void insertText(QMap<QString, QString>& fields, const QString& field, const QVariant& value) {
    // A value without a plain text leaves its field out altogether instead of sending it empty.
    if (const std::optional<QString> text = NKValue::plainText(value))
        fields.insert(field, *text);
}

// The client description of the "X-Notice" header, without the check count.
QMap<QString, QString> clientDescription() {
    const QVariantMap info = NKBundleInfo::infoDictionary();
    QMap<QString, QString> fields;
    insertText(fields, u"bundle-identifier"_s, info.value(u"CFBundleIdentifier"_s));
    insertText(fields, u"bundle-version"_s, info.value(u"CFBundleVersion"_s));
    insertText(fields, u"bundle-short-version"_s, info.value(u"CFBundleShortVersionString"_s));
    fields.insert(u"os"_s, NKMessage::operatingSystemName());
    if (const std::optional<QString> version = NKMessage::operatingSystemVersion())
        fields.insert(u"os-version"_s, *version);
    if (const QString machine = NKMessage::machineName(); !machine.isEmpty())
        fields.insert(u"machine"_s, machine);
    return fields;
}

// A request for `url`, or for the host's message URL when it is empty.
QNetworkRequest messageRequest(const QUrl& url) {
    return QNetworkRequest(url.isEmpty() ? NKMessage::defaultMessageURL() : url);
}

// The class the check timer makes its messages of. Main thread only.
NKMessage::MessageClass& scheduledMessageClass() {
    // Created on first use and shared by all checks. It sits beside the timer because the timer's
    // property carries only the URL.
    static NKMessage::MessageClass messageClass = NKMessage::messageClass<NKMessage>();
    return messageClass;
}

// Counts this check in the host's defaults, before the request goes out.
qint64 countCheck() {
    const qint64 previous = NKUserDefaults::integerForKey(numberOfChecksKey);
    // A negative stored count restarts at 1: -5 is raised to 0, then incremented. At the largest
    // qint64 the count stays put, because one more would overflow.
    const qint64 checks =
        previous < std::numeric_limits<qint64>::max() ? std::max<qint64>(previous, 0) + 1 : previous;
    NKUserDefaults::setObject(numberOfChecksKey, checks);
    return checks;
}

} // namespace

void NKMessage::scheduleMessagePresentation() {
    scheduleMessagePresentationWithURL(QUrl(), -1.0);
}

void NKMessage::scheduleMessagePresentationWithURL(const QUrl& url, double interval) {
    scheduleMessagePresentationWithURL(url, interval, messageClass<NKMessage>());
}

void NKMessage::scheduleMessagePresentationWithURL(const QUrl& url, double interval,
                                                   const MessageClass& messageClass) {
    // Without a runtime there is no timer to use, so the call returns before it changes the
    // scheduled class or makes a check.
    NKRuntime* runtime = NKRuntime::instance();
    if (!runtime)
        return;
    // Must be set before the check at the end of this method, which reads it through
    // scheduledTimerFired().
    scheduledMessageClass() = messageClass;
    if (interval <= 0)
        interval = checkIntervalFromInfo();
    QTimer& timer = runtime->checkTimer();
    timer.stop();
    // An empty URL is stored as null rather than replaced by the host's URL now, so each check
    // looks the host's URL up again.
    const QVariant givenURL = url.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(url);
    timer.setProperty(userInfoProperty, QVariantMap{{userInfoURLKey, givenURL}});
    timer.setInterval(timerInterval(interval));
    timer.start();
    // The first check starts now; the next one after a whole interval.
    scheduledTimerFired(timer);
}

void NKMessage::unscheduleMessagePresentation() {
    if (NKRuntime* runtime = NKRuntime::instance()) {
        // Ends future checks and forgets the URL. Nothing here recalls a request already handed to
        // the loader, so its message may still appear.
        runtime->checkTimer().stop();
        runtime->checkTimer().setProperty(userInfoProperty, QVariant());
    }
}

void NKMessage::scheduledTimerFired(const QTimer& timer) {
    // A missing property, a missing key and a null all end as a variant that is not a QUrl. The
    // empty QUrl passed on then selects the host's URL in messageRequest().
    const QVariant url = timer.property(userInfoProperty).toMap().value(userInfoURLKey);
    presentMessageWithURL(url.typeId() == QMetaType::QUrl ? url.toUrl() : QUrl(), nullptr, scheduledMessageClass());
}

QUrl NKMessage::defaultMessageURL() {
    const QVariant value = NKBundleInfo::objectForInfoDictionaryKey(messageURLKey);
    // An empty string is refused like a value of the wrong type: both reach the log below, while
    // an absent value returns an empty URL without a word.
    if (NKValue::isString(value) && !value.toString().isEmpty())
        return QUrl(value.toString(), QUrl::StrictMode);
    if (value.isValid())
        logInvalidInfoValue(messageURLKey, value);
    return QUrl();
}

void NKMessage::messageWithURL(const QUrl& url, NKMessageCompletion completion) {
    messageWithURL(url, std::move(completion), messageClass<NKMessage>());
}

void NKMessage::messageWithURL(const QUrl& url, NKMessageCompletion completion, const MessageClass& messageClass) {
    messageWithRequest(messageRequest(url), std::move(completion), messageClass);
}

void NKMessage::messageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion) {
    messageWithRequest(request, std::move(completion), messageClass<NKMessage>());
}

void NKMessage::messageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion,
                                   const MessageClass& messageClass) {
    QMap<QString, QString> fields = clientDescription();
    // The count rises before the load starts, so failed loads are counted too, as are one-off
    // fetches outside the timer.
    fields.insert(u"number-of-checks"_s, QString::number(countCheck()));
    // Method, URL, query, body and other headers stay as the caller gave them.
    NKMessageRequest described(request);
    described.request.setRawHeader("X-Notice", stringByEncodingForm(fields).toUtf8());
    // The HTTP status is ignored: unless the load reports an error, the body is decoded whatever
    // the status was. The completion and the class are captured by value because the handler
    // outlives this call.
    loadRequest(described, [completion = std::move(completion), messageClass](
                               int, const QByteArray& body, const std::optional<NKError>& error) {
        // Without a completion nobody would receive the message, so decoding is skipped; the
        // request and its count have still gone out.
        if (!completion)
            return;
        if (error)
            return completion(nullptr, NKMessageStatusNone, error);
        std::optional<NKError> decodingError;
        // Passing an error to fill keeps messageWithJSONData() from logging the failure, which the
        // completion receives instead. An empty body gives neither a message nor an error.
        const std::shared_ptr<NKMessage> message = messageWithJSONData(body, &decodingError, messageClass);
        completion(message, NKMessageStatusNone, decodingError);
    });
}

void NKMessage::presentMessageWithURL(const QUrl& url, NKMessageCompletion completion) {
    presentMessageWithURL(url, std::move(completion), messageClass<NKMessage>());
}

void NKMessage::presentMessageWithURL(const QUrl& url, NKMessageCompletion completion,
                                      const MessageClass& messageClass) {
    presentMessageWithRequest(messageRequest(url), std::move(completion), messageClass);
}

void NKMessage::presentMessageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion) {
    presentMessageWithRequest(request, std::move(completion), messageClass<NKMessage>());
}

void NKMessage::presentMessageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion,
                                          const MessageClass& messageClass) {
    // The wrapper is passed even when the caller gave no completion, as the timer does. An empty
    // one would make messageWithRequest() skip decoding, and nothing would be shown.
    messageWithRequest(
        request,
        [completion = std::move(completion)](const std::shared_ptr<NKMessage>& message, NKMessageStatus,
                                             const std::optional<NKError>& error) {
            // Queued, so the load handler returns before an alert can open. The captured shared
            // pointer keeps the message alive until then.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [completion, message, error] {
                    if (error) {
                        if (completion)
                            completion(nullptr, NKMessageStatusNone, error);
                    } else if (message) {
                        // The status handed to the caller's completion comes from the presentation
                        // from here on; the fetch's own status is dropped.
                        message->presentIfNeededWithCompletion(completion);
                    }
                },
                Qt::QueuedConnection);
        },
        messageClass);
}

QString NKMessage::stringByEncodingForm(const QMap<QString, QString>& fields) {
    // With "os" set to "OSX" and "bundle-version" to "1 2", the result is
    // "bundle-version=1%202&os=OSX". Escaping turns "=" into "%3D" and "&" into "%26", so the
    // separators stay unambiguous.
    QStringList pairs;
    // QMap iterates its keys in ascending order of UTF-16 code units.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        pairs.append(stringByURLEncodingString(it.key()) + u'=' + stringByURLEncodingString(it.value()));
    return pairs.join(u'&');
}

QString NKMessage::stringByURLEncodingString(const QString& string) {
    // Characters outside ASCII are escaped byte by byte from their UTF-8 form: "é" becomes
    // "%C3%A9". The result is pure ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(string));
}

void NKMessage::loadRequest(const NKMessageRequest& request, LoadHandler handler) {
    // Message documents and images both pass through here, so a change to loading affects the two
    // alike.
    NKLoader::load(request, std::move(handler));
}

void NKMessage::loadURL(const QUrl& url, LoadHandler handler) {
    // A GET without a body. The "X-Notice" header is added in messageWithRequest(), so loads
    // started here, such as those of images, do not carry it and are not counted as checks.
    loadRequest(QNetworkRequest(url), std::move(handler));
}

QString NKMessage::operatingSystemName() {
    // A fixed text, sent as the "os" field of the client description.
    return u"OSX"_s;
}

std::optional<QString> NKMessage::operatingSystemVersion() {
    return NKSystemInfo::osReleaseVersion();
}

QString NKMessage::machineName() {
    // An unknown machine becomes an empty string, which clientDescription() takes as a sign to
    // leave the field out.
    return NKSystemInfo::machine().value_or(QString());
}
