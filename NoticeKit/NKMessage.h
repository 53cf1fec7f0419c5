#pragma once
// NKMessage: one in-app message, decoded from the message document that the maker
// publishes at the URL named by the host's "NKMessageURL", and the operations that
// fetch such documents on a timer and show them once as alerts.
//
// Everything here runs on the main thread, which must run a Qt event loop: the check
// timer, the network completions and the alerts. NKMessage is the library's only
// exported class.

#include "NoticeKit/NoticeKitExport.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// The status that a fetch or a presentation hands to its completion.
enum NKMessageStatus : int {
    NKMessageStatusNone = 0,          // result of a fetch
    NKMessageStatusInvalid = 1,       // the message has no valid button; nothing shown
    NKMessageStatusIgnored = 2,       // already shown and not repeating; nothing shown
    NKMessageStatusCannotPresent = 3, // canPresentMessages() answered false, or another of
                                      // NoticeKit's alerts is open; nothing shown
    NKMessageStatusPresented = 4,     // the alert was put on screen
    NKMessageStatusCompleted = 5,     // a button's action was performed
};

// Why a fetch failed.
struct NKError {
    enum Domain {
        Network,  // code: a QNetworkReply::NetworkError, or ResponseTooLarge
        Decoding, // code: a QJsonParseError::ParseError, or NotAnObject
    };
    enum Code {
        ResponseTooLarge = -1, // the body passed NKMessage::maximumBodySize
        NotAnObject = -2,      // the document's top-level JSON value is not an object
    };
    Domain domain = Network;
    int code = 0;
    QString localizedDescription;
};

class NKMessage;
class QTimer;

// A request as the caller gives it: URL and header fields, method and body travel as set.
// A plain QNetworkRequest converts to a GET without a body.
struct NKMessageRequest {
    NKMessageRequest(const QNetworkRequest& request = QNetworkRequest(), const QByteArray& method = "GET",
                     const QByteArray& body = QByteArray())
        : request(request), method(method), body(body) {}
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
};

// Called with the message (or null), the status and the error (or none).
using NKMessageCompletion = std::function<void(const std::shared_ptr<NKMessage>& message,
                                               NKMessageStatus status, const std::optional<NKError>& error)>;

class NOTICEKIT_EXPORT NKMessage : public std::enable_shared_from_this<NKMessage> {
public:
    // Called with the HTTP status (0 without an HTTP response), the body and the transport error.
    using LoadHandler =
        std::function<void(int httpStatus, const QByteArray& body, const std::optional<NKError>& error)>;
    // Called with the image, or a null image when there is none.
    using ImageCompletion = std::function<void(const QImage& image)>;
    // Makes a message of some class from its decoded document. The class operations that
    // make messages (fetching, presenting, the check timer) take one, or the class as a
    // template argument, so that a subclass's canPresentMessages() takes part:
    // NKMessage::presentMessageWithURL<MyMessage>(url, completion).
    using MessageClass = std::function<std::shared_ptr<NKMessage>(const QVariantMap& dictionary)>;
    template <class M> static MessageClass messageClass() {
        return [](const QVariantMap& dictionary) -> std::shared_ptr<NKMessage> {
            return std::make_shared<M>(dictionary);
        };
    }

    // Bodies longer than this are not read: the load fails with ResponseTooLarge.
    static constexpr qint64 maximumBodySize = 1024 * 1024;
    // The n-th button of an alert (counting from 0) answers firstButtonResponse + n.
    static constexpr int firstButtonResponse = 1000;

    // ---- The message and its document

    NKMessage();
    explicit NKMessage(const QVariantMap& dictionary);
    NKMessage(const NKMessage&);
    NKMessage& operator=(const NKMessage&);
    virtual ~NKMessage();

    // The message decoded from a JSON document, or null: without an error for empty data,
    // with one for data that is not JSON or whose top level is not an object. Without an
    // `error` to fill, the failure is logged.
    [[nodiscard]] static std::shared_ptr<NKMessage>
    messageWithJSONData(const QByteArray& data, std::optional<NKError>* error = nullptr);
    [[nodiscard]] static std::shared_ptr<NKMessage>
    messageWithJSONData(const QByteArray& data, std::optional<NKError>* error, const MessageClass& messageClass);

    // The decoded top-level object, kept as it came; every property below is computed from it.
    const QVariantMap& dictionary() const;
    void setDictionary(const QVariantMap& dictionary);

    std::optional<QString> ID() const;
    bool repeat() const;
    std::optional<QString> title() const;
    std::optional<QString> message() const;

    // The text of a text value: a string, a translations object or a number.
    std::optional<QString> stringForKey(const QString& key) const;
    static std::optional<QString> stringForKeyWithDictionary(const QString& key, const QVariant& dictionary);
    // The translation for the user's preferred languages, else "default", else the first in key order.
    static std::optional<QString> translatedStringWithDict(const QVariantMap& translations);

    // The valid button objects, in document order.
    QVariantList buttons() const;
    static bool isValidButton(const QVariant& button);
    std::optional<QVariantMap> autoActivatedButton() const;
    bool isValid() const;

    // The once-only rule, kept in the host's user defaults under "presented-messages".
    bool hasBeenPresented() const;
    bool shouldBeIgnored() const;
    bool shouldBePresented() const;
    void setPresented(bool presented) const;

    // ---- Fetching and the check timer

    // Starts the checks on the host's "NKMessageURL" every "NKMessageCheckInterval" seconds.
    static void scheduleMessagePresentation();
    // Starts (or restarts) the checks: an empty `url` means the host's URL, an `interval` of 0
    // or less the host's interval; at least 3600 s. The first check starts during this call.
    static void scheduleMessagePresentationWithURL(const QUrl& url, double interval);
    static void scheduleMessagePresentationWithURL(const QUrl& url, double interval,
                                                   const MessageClass& messageClass);
    template <class M> static void scheduleMessagePresentation() {
        scheduleMessagePresentationWithURL(QUrl(), -1.0, messageClass<M>());
    }
    template <class M> static void scheduleMessagePresentationWithURL(const QUrl& url, double interval) {
        scheduleMessagePresentationWithURL(url, interval, messageClass<M>());
    }
    static void unscheduleMessagePresentation();
    // The check timer's action: checks the "url" of the timer's "userInfo" property when it
    // is a URL, else the host's URL.
    static void scheduledTimerFired(const QTimer& timer);

    static QUrl defaultMessageURL();
    static void messageWithURL(const QUrl& url, NKMessageCompletion completion);
    static void messageWithURL(const QUrl& url, NKMessageCompletion completion, const MessageClass& messageClass);
    static void messageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion);
    static void messageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion,
                                   const MessageClass& messageClass);
    static void presentMessageWithURL(const QUrl& url, NKMessageCompletion completion);
    static void presentMessageWithURL(const QUrl& url, NKMessageCompletion completion,
                                      const MessageClass& messageClass);
    static void presentMessageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion);
    static void presentMessageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion,
                                          const MessageClass& messageClass);
    template <class M> static void messageWithURL(const QUrl& url, NKMessageCompletion completion) {
        messageWithURL(url, std::move(completion), messageClass<M>());
    }
    template <class M> static void messageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion) {
        messageWithRequest(request, std::move(completion), messageClass<M>());
    }
    template <class M> static void presentMessageWithURL(const QUrl& url, NKMessageCompletion completion) {
        presentMessageWithURL(url, std::move(completion), messageClass<M>());
    }
    template <class M>
    static void presentMessageWithRequest(const NKMessageRequest& request, NKMessageCompletion completion) {
        presentMessageWithRequest(request, std::move(completion), messageClass<M>());
    }

    // "name=value" pairs sorted by name, each part escaped, joined by "&".
    static QString stringByEncodingForm(const QMap<QString, QString>& fields);
    // Percent-encodes every byte but ASCII letters, digits, "-", ".", "_" and "~".
    static QString stringByURLEncodingString(const QString& string);

    // Sends the request with its method, headers and body; the handler runs on the main
    // thread whatever the HTTP status.
    static void loadRequest(const NKMessageRequest& request, LoadHandler handler);
    static void loadURL(const QUrl& url, LoadHandler handler);

    static QString operatingSystemName();
    static std::optional<QString> operatingSystemVersion();
    static QString machineName();

    // ---- Presentation

    // Shows the message unless it is invalid or was already shown and does not repeat.
    bool presentIfNeededWithCompletion(const NKMessageCompletion& completion);
    bool presentIfNeeded();
    // Shows the message, or performs its auto-activated button without an alert.
    bool presentWithCompletion(const NKMessageCompletion& completion);
    bool present();
    virtual bool canPresentMessages() const;

    static QString titleWithButton(const QVariantMap& button);
    static void performActionWithButtons(const QVariantList& buttons, int modalResponse);
    static void performButtonAction(const QVariantMap& button);
    static void openURL(const QUrl& url);
    static void quitApplication();

    // The alert's image, from the message's "image": an image, image data or a URL.
    void messageImageWithCompletion(const ImageCompletion& completion) const;
    static void imageWithURL(const QUrl& url, const ImageCompletion& completion);

private:
    QVariantMap dictionary_;
};
