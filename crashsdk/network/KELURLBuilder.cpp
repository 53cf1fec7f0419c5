/*
 * Gathers a URL as plain text and parses it only at the end, in URL(). Pieces are joined in the
 * order of the calls, so path pieces must come before the first query parameter.
 */
#include "crashsdk/network/KELURLBuilder.h"

using namespace Qt::StringLiterals;

KELURLBuilder KELURLBuilder::URLWithBase(const QString& base) {
    KELURLBuilder builder;
    builder.URLString_ = base;
    return builder;
}

QString KELURLBuilder::escapeString(const QString& string) {
    static const QByteArray legal = "!$&'()*+,-./:;=?@_~";
    QString escaped;
    for (const char byte : string.toUtf8()) {
        const auto unit = static_cast<unsigned char>(byte);
        const bool plain = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9') ||
                           legal.contains(byte);
        // The percent sign is not among the legal characters, so escaping twice changes the text:
        // a space becomes %20, then %2520.
        if (plain)
            escaped += QLatin1Char(byte);
        else
            escaped += u"%%1"_s.arg(unit, 2, 16, QLatin1Char('0')).toUpper();
    }
    return escaped;
}

void KELURLBuilder::appendComponent(const QString& component) {
    URLString_ += component;
}

void KELURLBuilder::escapeAndAppendComponent(const QString& component) {
    URLString_ += escapeString(component);
}

void KELURLBuilder::appendValueForQueryParam(const QVariant& value, const QString& name) {
    if (!value.isValid() || value.isNull())
        return;
    // A skipped null leaves the count alone, so the next value still gets "?". The name goes in
    // unescaped.
    URLString_ += queryParams_ == 0 ? u"?"_s : u"&"_s;
    ++queryParams_;
    URLString_ += name + u'=' + escapeString(value.toString());
}

QUrl KELURLBuilder::URL() const {
    const QUrl url = QUrl::fromEncoded(URLString_.toUtf8(), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}
