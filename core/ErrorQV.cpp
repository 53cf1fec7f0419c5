/*
 * Builds errors from a code, from an HTTP status or from another error that gets a new
 * description. Message texts are looked up in the main bundle by their English wording, and the
 * addresses inside them come from the bundle information, with constants to fall back on. A code
 * without a message still gives an error, only without a description of its own.
 */
#include "core/ErrorQV.h"

#include "platform/foundation/Bundle.h"

using namespace Qt::StringLiterals;

namespace {

// infoURL() returns a fallback without checking it, so both constants must stay full URLs with a
// host.
const QString DefaultWebSiteURL = u"https://quenvo.com"_s;
const QString DefaultServiceURL = u"http://api.quenvo.com"_s;

QString localized(const QString& english) {
    return platform::Bundle::main().localizedString(english);
}

QUrl infoURL(QLatin1StringView key, const QString& fallback) {
    const QString text = platform::Bundle::main().objectForInfoDictionaryKey(key).toString();
    const QUrl url(text.isEmpty() ? fallback : text);
    // The host is tested as well because QUrl accepts "example.com" without a scheme as a valid
    // relative path with an empty host; such an entry gives the fallback.
    return url.isValid() && !url.host().isEmpty() ? url : QUrl(fallback);
}

QString serverDownloadPage() {
    QUrl page = ErrorQV::webSiteURL();
    // This replaces the whole path of the configured address, so a site set up with a path of its
    // own still leads to "/server/".
    page.setPath(u"/server/"_s);
    return page.toString();
}

// Replaces the first `placeholder` of a localized format with `value`.
void fillPlaceholder(QString& format, QStringView placeholder, const QString& value) {
    const qsizetype at = format.indexOf(placeholder);
    if (at >= 0)
        format.replace(at, placeholder.size(), value);
}

std::optional<QString> messageForCode(int code) {
    switch (code) {
    case QVErrorCodeNoContentURL:
        return localized(u"Could not find content URL"_s);
    case QVErrorCodeInvalidSubtitlesFormat:
        return localized(u"Invalid subtitles format"_s);
    case QVErrorCodeNoServerFound:
        // The sentence is two separately localized pieces around the address. The space before the
        // address is added here, while the one after it belongs to the second piece, so a
        // translation must keep it.
        return localized(
                   u"Can't find any Quenvo server instances on your network. Please, install it from"_s) +
               u' ' + serverDownloadPage() + localized(u" to play this content."_s);
    case QVErrorCodeUnplayableMedia:
        return localized(u"This media can't be played."_s);
    case QVErrorCodeInvalidHTTPResponse:
        return localized(u"Invalid HTTP response."_s);
    case QVErrorCodeServiceUnavailable:
        return ErrorQV::serviceHost() + localized(u" is currently unavailable. Please, try again later."_s);
    case QVErrorCodeNoTorrentSearchSites:
        return localized(u"No BitTorrent search sites configured."_s);
    case QVErrorCodeCancelled:
        return localized(u"Cancelled"_s);
    default:
        return std::nullopt;
    }
}

} // namespace

namespace ErrorQV {

QUrl webSiteURL() {
    return infoURL(WebSiteURLInfoKey, DefaultWebSiteURL);
}

QString serviceHost() {
    return infoURL(ServiceURLInfoKey, DefaultServiceURL).host();
}

platform::Error qvErrorWithCode(int code) {
    const std::optional<QString> message = messageForCode(code);
    if (!message)
        return platform::Error(QVErrorDomain, code);
    return platform::Error::withDescription(QVErrorDomain, code, *message);
}

std::optional<platform::Error> errorWithURLResponse(const QUrl& url, std::optional<int> httpStatusCode) {
    if (!httpStatusCode || (*httpStatusCode >= 200 && *httpStatusCode <= 299))
        return std::nullopt;
    QString text =
        localized(u"Error connecting to %@ (invalid response code %d). Please, try again later."_s);
    // Placeholders are found by their text, so a translation may reorder them. The status goes in
    // first: its digits cannot contain "%@", whereas a host inserted earlier would be searched for
    // "%d" too.
    fillPlaceholder(text, u"%d", QString::number(*httpStatusCode));
    fillPlaceholder(text, u"%@", url.host());
    return platform::Error::withDescription(QVErrorDomain, QVErrorCodeInvalidHTTPResponse, text);
}

bool isCancelled(const std::optional<platform::Error>& error) {
    // The domain is compared too, since code 7 of another domain means something else.
    return error && error->domain() == QVErrorDomain && error->code() == QVErrorCodeCancelled;
}

platform::Error errorInContext(const platform::Error& error, const QString& format) {
    QVariantMap userInfo = error.userInfo();
    // The insert overwrites the description in a copy of the user info, leaving the given error as
    // it was.
    userInfo.insert(platform::Error::LocalizedDescriptionKey, format.arg(error.localizedDescription()));
    return platform::Error(error.domain(), error.code(), userInfo);
}

} // namespace ErrorQV
