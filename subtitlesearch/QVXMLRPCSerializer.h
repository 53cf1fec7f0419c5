#pragma once
// Writes the body of an XML-RPC method call and reads a method response (or a fault)
// back into values. Values are QVariants: QString ("string"), bool ("boolean"), any
// integer type ("int"; read as qint64), float or double ("double"), QVariantList
// ("array") and QVariantMap ("struct"). A fault reads like any answer: its struct is
// the first object.
//
// Thread rules: an object serves one call at a time; make one per body and per
// response. Any thread.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

inline constexpr QLatin1StringView QVXMLRPCSerializerErrorDomain{"QVXMLRPCSerializerErrorDomain"};

class QVXMLRPCSerializer {
public:
    // Elements nest no deeper than this in a response.
    static constexpr int MaximumDepth = 256;
    // A response larger than this is refused.
    static constexpr qsizetype MaximumResponseSize = 16 * 1024 * 1024;

    // The UTF-8 bytes of the call; never fails.
    [[nodiscard]] QByteArray XMLRPCPostDataWithMethodName(const QString& method, const QVariantList& parameters) const;
    // Appends one "<value>...</value>\n" element; values of other kinds give an empty value.
    static void encodeParameter(const QVariant& value, QString& text);
    // The method name, strings and member names as XML text.
    [[nodiscard]] static QString escapedString(const QString& text);

    // The top-level values of a response, or nothing with the error.
    [[nodiscard]] std::optional<QVariantList> XMLRPCObjectsWithData(const QByteArray& data,
                                                                    std::optional<platform::Error>* error = nullptr);
};
