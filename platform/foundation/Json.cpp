/*
 * Runs one reader or writer per call and hands back its result, so no state outlives the call.
 */
#include "platform/foundation/Json.h"

#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

namespace platform::Json {

std::optional<QVariant> parse(const QByteArray& data, std::optional<Error>* error) {
    JsonReader reader(data);
    std::optional<QVariant> value = reader.readDocument();
    // On success this clears whatever an earlier call left in *error.
    if (error)
        *error = reader.error();
    return value;
}

QByteArray write(const QVariant& value) {
    JsonWriter writer;
    if (!writer.write(value)) {
        qWarning("Json: cannot write a value of type %s", writer.failedTypeName());
        return {};
    }
    return writer.result();
}

} // namespace platform::Json
