#pragma once
// The recursive-descent reader behind Json::parse(). One object per document;
// lives on the calling thread.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace platform::Json {

class JsonReader {
public:
    explicit JsonReader(const QByteArray& data);

    // The top-level object or array; std::nullopt after a failure (see error()).
    [[nodiscard]] std::optional<QVariant> readDocument();
    const std::optional<Error>& error() const { return m_error; }

private:
    bool readValue(QVariant& value, int depth);
    bool readObject(QVariant& value, int depth);
    bool readArray(QVariant& value, int depth);
    bool readString(QString& text);
    bool readEscape(QString& text);
    bool readHex4(char16_t& unit);
    bool readNumber(QVariant& value);
    bool readLiteral(const char* literal, QVariant value, QVariant& out);

    void skipWhitespace();
    bool atEnd() const { return m_pos >= m_size; }
    char peek() const { return m_data[m_pos]; }
    bool fail(const char* problem);
    bool fail(const char* problem, qsizetype offset);

    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    std::optional<Error> m_error;
};

} // namespace platform::Json
