#pragma once
// Builds a service URL from a base, path pieces and query parameters, with the values
// escaped by the platform's legacy rule (reserved characters such as & = ? / + kept).
// A plain value; one thread at a time.

#include <QString>
#include <QUrl>
#include <QVariant>

class KELURLBuilder {
public:
    static KELURLBuilder URLWithBase(const QString& base);

    // Every character outside letters, digits and !$&'()*+,-./:;=?@_~ as %XX of its UTF-8 bytes.
    static QString escapeString(const QString& string);

    void appendComponent(const QString& component); // as it is: pieces carry their own "/"
    void escapeAndAppendComponent(const QString& component);
    // "?" before the first parameter, "&" before the others; a null value adds nothing.
    void appendValueForQueryParam(const QVariant& value, const QString& name);

    [[nodiscard]] const QString& URLString() const { return URLString_; }
    [[nodiscard]] quint64 queryParams() const { return queryParams_; }
    // The URL, or an empty one when the string is not a valid URL.
    [[nodiscard]] QUrl URL() const;

private:
    QString URLString_;
    quint64 queryParams_ = 0;
};
