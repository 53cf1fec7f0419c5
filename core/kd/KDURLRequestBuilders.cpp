// The class operations of KDURLRequest: requests made from URLs, data and form
// parameters, and the form encoding itself.

#include "core/QVLog.h"
#include "core/URLQV.h"
#include "core/kd/KDURLRequest.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

// Turns one parameter value into the plain text that encodedParameters() then percent-encodes.
// Booleans become "1" or "0", where QVariant's own conversion would give "true" or "false". Types
// without a case of their own, an invalid QVariant included, go through QVDescribeValue().
QString parameterText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? u"1"_s : u"0"_s;
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest form that still reads back as the same double, so 0.1 is sent as "0.1" and
        // not as a run of seventeen digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    default:
        return QVDescribeValue(value);
    }
}

// `url` with `text` appended to its query ("&" after a non-empty query, else "?").
// A fragment stays a fragment: parameters written after it would never be sent.
QUrl appendingQuery(const QUrl& url, const QString& text) {
    const bool hasQuery = url.hasQuery() && !url.query().isEmpty();
    QString extended = url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    extended += (hasQuery ? u"&"_s : u"?"_s) + text;
    if (url.hasFragment())
        extended += u"#"_s + url.fragment(QUrl::FullyEncoded);
    // `text` must arrive percent-encoded: fromEncoded() keeps existing escapes, so "%26" stays
    // "%26" and is not escaped a second time, and toLatin1() would lose characters outside
    // Latin-1.
    return QUrl::fromEncoded(extended.toLatin1());
}

} // namespace

std::shared_ptr<KDURLRequest> KDURLRequest::requestWithURL(const QUrl& url, Handler handler,
                                                           bool startImmediately) {
    return requestWithURLData(url, std::nullopt, std::move(handler), startImmediately);
}

std::shared_ptr<KDURLRequest> KDURLRequest::requestWithURLData(const QUrl& url,
                                                               const std::optional<QByteArray>& data,
                                                               Handler handler, bool startImmediately) {
    return requestWithURLDataMethod(url, data, QByteArray(), std::move(handler), startImmediately);
}

std::shared_ptr<KDURLRequest> KDURLRequest::requestWithURLDataMethod(const QUrl& url,
                                                                     const std::optional<QByteArray>& data,
                                                                     const QByteArray& method,
                                                                     Handler handler, bool startImmediately) {
    KDHTTPRequest request(url);
    // Absent data and empty data differ: without data the request keeps the default method of
    // KDHTTPRequest, while an empty byte array still makes a POST (or `method`) with an empty
    // body. `method` is read only when there is data.
    if (data) {
        request.method = method.isEmpty() ? QByteArrayLiteral("POST") : method;
        request.body = *data;
    }
    return requestWithRequest(request, std::move(handler), startImmediately);
}

std::shared_ptr<KDURLRequest> KDURLRequest::requestWithURLMethodParameters(const QUrl& url,
                                                                           const QByteArray& method,
                                                                           const QVariantMap& parameters,
                                                                           Handler handler,
                                                                           bool startImmediately) {
    const QString text = encodedParameters(parameters);
    // Only the exact, case-sensitive method "POST" carries the parameters in the body; other
    // methods get them in the query. With a=1 and b=x, a POST sends the body "a=1&b=x" to the
    // unchanged URL, and a GET goes to the URL with "?a=1&b=x". Without parameters neither the URL
    // nor the body is touched.
    const bool inBody = !text.isEmpty() && method == "POST";
    KDHTTPRequest request(text.isEmpty() || inBody ? url : appendingQuery(url, text));
    request.method = method;
    if (inBody) {
        request.request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
        request.body = text.toUtf8();
    }
    return requestWithRequest(request, std::move(handler), startImmediately);
}

std::shared_ptr<KDURLRequest> KDURLRequest::requestWithRequest(const KDHTTPRequest& request, Handler handler,
                                                               bool startImmediately) {
    // The other request builders end here. The handler is set before start(), so a load that
    // finishes early still finds it. With `startImmediately` false the caller gets an idle request
    // and has to start it.
    auto urlRequest = std::make_shared<KDURLRequest>();
    urlRequest->setRequest(request);
    urlRequest->setHandler(std::move(handler));
    if (startImmediately)
        urlRequest->start();
    return urlRequest;
}

// Pairs come out in key order, because QVariantMap is sorted, so equal maps give equal text: {b:
// 2, a: true} gives "a=1&b=2". Keys and values are encoded one by one before joining; encoding the
// joined text would also escape the "=" and "&" that separate them. An empty map gives an empty
// string, which requestWithURLMethodParameters() takes as "no parameters".
QString KDURLRequest::encodedParameters(const QVariantMap& parameters) {
    QStringList pairs;
    pairs.reserve(parameters.size());
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        pairs.append(URLEncodedString(it.key()) + u"="_s + URLEncodedString(parameterText(it.value())));
    return pairs.join(u'&');
}

QString KDURLRequest::URLEncodedString(const QString& string) {
    return URLQV::qvStringByURLEncodingString(string);
}
