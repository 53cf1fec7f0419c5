// Presenting a message: the once-only decision, the alert and the buttons' actions.

#include "NoticeKit/NKMessage.h"

#include "NoticeKit/NKAlert.h"
#include "NoticeKit/NKValue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QImageReader>
#include <QPointer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// A remote icon larger than this is not decoded: an alert shows it at 64 pixels.
constexpr int largestImageSide = 4096;

// The message as its completions receive it: its owner's pointer, or a copy when no
// std::shared_ptr owns it.
std::shared_ptr<NKMessage> retained(NKMessage& message) {
    if (std::shared_ptr<NKMessage> owner = message.weak_from_this().lock())
        return owner;
    return std::make_shared<NKMessage>(message);
}

void notify(const NKMessageCompletion& completion, const std::shared_ptr<NKMessage>& message,
            NKMessageStatus status) {
    if (completion)
        completion(message, status, std::nullopt);
}

const QMap<QString, QString>& defaultButtonTitles() {
    static const QMap<QString, QString> titles{
        {u"cancel"_s, QCoreApplication::translate("NoticeKit", "Cancel")},
        {u"exit"_s, QCoreApplication::translate("NoticeKit", "Exit")},
        {u"open"_s, QCoreApplication::translate("NoticeKit", "Open")},
    };
    return titles;
}

// A button's "type", when it has one.
std::optional<QString> buttonType(const QVariantMap& button) {
    return NKValue::nonEmptyText(button.value(u"type"_s));
}

// Images are fetched from the web only: the loader would read local files as well.
bool isWebURL(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"http"_s || url.scheme() == u"https"_s) &&
           !url.host().isEmpty();
}

// A button may open a web page, a mail address or another program's link, but a document
// from the network must not make the desktop open (and so perhaps run) a local file.
bool isOpenableURL(const QUrl& url) {
    return url.isValid() && !url.scheme().isEmpty() && !url.isLocalFile() &&
           url.scheme().compare(u"file"_s, Qt::CaseInsensitive) != 0;
}

QImage decodedImage(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > largestImageSide || size.height() > largestImageSide))
        return {};
    return reader.read();
}

NKAlert::Content alertContent(const NKMessage& message, const QVariantList& buttons, const QImage& icon) {
    NKAlert::Content content{
        message.title().value_or(QString()), message.message().value_or(QString()), {}, -1, icon};
    for (const QVariant& button : buttons) {
        const QVariantMap fields = button.toMap();
        if (content.escapeButton < 0 && buttonType(fields) == u"cancel"_s)
            content.escapeButton = int(content.buttonTitles.size());
        content.buttonTitles.append(NKMessage::titleWithButton(fields));
    }
    return content;
}

// Shows the alert once its image is there. A sheet counts as presented when it appears;
// a modal alert when it is answered, after its action.
void showAlert(const std::shared_ptr<NKMessage>& message, const QImage& icon, QWidget* window,
               const NKMessageCompletion& completion) {
    NKAlert::endPreparing();
    const QVariantList buttons = message->buttons();
    const bool sheet = window && window->isVisible();
    NKAlert::show(alertContent(*message, buttons, icon), sheet ? window : nullptr,
                  [message, buttons, completion, sheet](int response) {
                      NKMessage::performActionWithButtons(buttons, response);
                      notify(completion, message, NKMessageStatusCompleted);
                      if (!sheet) {
                          notify(completion, message, NKMessageStatusPresented);
                          message->setPresented(true);
                      }
                  });
    if (sheet) {
        notify(completion, message, NKMessageStatusPresented);
        message->setPresented(true);
    }
}

} // namespace

bool NKMessage::presentIfNeededWithCompletion(const NKMessageCompletion& completion) {
    if (!isValid()) {
        notify(completion, retained(*this), NKMessageStatusInvalid);
        return false;
    }
    if (shouldBeIgnored()) {
        notify(completion, retained(*this), NKMessageStatusIgnored);
        return false;
    }
    return presentWithCompletion(completion);
}

bool NKMessage::presentIfNeeded() {
    return presentIfNeededWithCompletion(nullptr);
}

bool NKMessage::presentWithCompletion(const NKMessageCompletion& completion) {
    const std::shared_ptr<NKMessage> self = retained(*this);
    if (const std::optional<QVariantMap> button = autoActivatedButton()) {
        performButtonAction(*button);
        notify(completion, self, NKMessageStatusCompleted);
        return true;
    }
    // One alert at a time: checks go on while an alert waits for its answer (a message is
    // recorded as shown only then), and must not show it again meanwhile.
    if (!canPresentMessages() || NKAlert::isPresenting()) {
        notify(completion, self, NKMessageStatusCannotPresent);
        return false;
    }
    NKAlert::beginPreparing();
    const QPointer<QWidget> window = NKAlert::presentationWindow();
    NKAlert::activateApplication(window);
    messageImageWithCompletion(
        [self, window, completion](const QImage& icon) { showAlert(self, icon, window.data(), completion); });
    return true;
}

bool NKMessage::present() {
    return presentWithCompletion(nullptr);
}

bool NKMessage::canPresentMessages() const {
    return true;
}

QString NKMessage::titleWithButton(const QVariantMap& button) {
    const std::optional<QString> title = stringForKeyWithDictionary(u"title"_s, button);
    if (title && !title->isEmpty())
        return *title;
    return defaultButtonTitles().value(buttonType(button).value_or(QString()));
}

void NKMessage::performActionWithButtons(const QVariantList& buttons, int modalResponse) {
    const qint64 index = qint64(modalResponse) - firstButtonResponse;
    if (index >= 0 && index < buttons.size())
        performButtonAction(buttons.at(index).toMap());
}

void NKMessage::performButtonAction(const QVariantMap& button) {
    const std::optional<QString> type = buttonType(button);
    if (type == u"exit"_s) {
        quitApplication();
    } else if (type == u"open"_s) {
        const std::optional<QString> value = NKValue::nonEmptyText(button.value(u"value"_s));
        const QUrl url = value ? QUrl(*value, QUrl::StrictMode) : QUrl();
        if (isOpenableURL(url))
            openURL(url);
    }
}

void NKMessage::openURL(const QUrl& url) {
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}

void NKMessage::quitApplication() {
    QCoreApplication::quit();
}

void NKMessage::messageImageWithCompletion(const ImageCompletion& completion) const {
    const QVariant image = dictionary_.value(u"image"_s);
    switch (image.typeId()) {
    case QMetaType::QImage:
        return completion(image.value<QImage>());
    case QMetaType::QByteArray:
        return completion(decodedImage(image.toByteArray()));
    case QMetaType::QUrl:
        return imageWithURL(image.toUrl(), completion);
    case QMetaType::QString:
        return imageWithURL(QUrl(image.toString(), QUrl::StrictMode), completion);
    default:
        return completion(QImage());
    }
}

void NKMessage::imageWithURL(const QUrl& url, const ImageCompletion& completion) {
    if (!isWebURL(url))
        return completion(QImage());
    loadURL(url, [completion](int, const QByteArray& body, const std::optional<NKError>&) {
        completion(decodedImage(body));
    });
}
