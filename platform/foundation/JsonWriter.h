#pragma once
// The compact writer behind Json::write(). One object per document; lives on
// the calling thread.

#include <QByteArray>
#include <QVariant>

namespace platform::Json {

class JsonWriter {
public:
    // Appends `value`; false when it holds something JSON cannot carry.
    [[nodiscard]] bool write(const QVariant& value);
    const QByteArray& result() const { return m_out; }
    // The type that made write() fail.
    const char* failedTypeName() const { return m_failedType; }

private:
    bool writeMap(const QVariantMap& map);
    bool writeList(const QVariantList& list);
    bool writeDouble(double number);
    void writeString(const QString& text);
    bool writeInteger(const QVariant& value);
    bool reject(const QVariant& value);

    QByteArray m_out;
    const char* m_failedType = "";
};

} // namespace platform::Json
