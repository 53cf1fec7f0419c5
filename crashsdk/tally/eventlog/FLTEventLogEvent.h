#pragma once
// One record of the analytics event log: a priority (0 high, 1 medium, 2 low), a time in
// milliseconds since 1970, a key naming the kind of record, and an optional payload. Its
// line form is what a ".log" file holds:
//   TIMESTAMP TAB KEY [TAB LENGTH TAB PAYLOAD] LF
// The byte length lets a reader take the payload verbatim, newlines and all.
// Immutable after construction; any thread.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

class FLTEventLogEvent {
public:
    FLTEventLogEvent(quint64 priority, quint64 timestamp, QString key, std::optional<QByteArray> payload = std::nullopt);
    virtual ~FLTEventLogEvent() = default;

    [[nodiscard]] quint64 priority() const { return priority_; }
    [[nodiscard]] quint64 timestamp() const { return timestamp_; }
    [[nodiscard]] const QString& key() const { return key_; }
    [[nodiscard]] const std::optional<QByteArray>& payload() const { return payload_; }

    [[nodiscard]] QByteArray eventData() const;
    // Appends the line form to `line` (a writer's reused buffer).
    void appendEventData(std::string& line) const;
    [[nodiscard]] bool isEqual(const FLTEventLogEvent& other) const;
    [[nodiscard]] quint64 hash() const;
    [[nodiscard]] virtual QString description() const;

private:
    quint64 priority_;
    quint64 timestamp_;
    QString key_;
    std::optional<QByteArray> payload_;
};
