/*
 * Formats one event record as the line a log file stores, and compares and hashes records.
 * eventData wraps appendEventData, so both give the same bytes; the priority is not among them.
 */
#include "crashsdk/tally/eventlog/FLTEventLogEvent.h"

#include <QHash>

#include <charconv>

using namespace Qt::StringLiterals;

FLTEventLogEvent::FLTEventLogEvent(quint64 priority, quint64 timestamp, QString key, std::optional<QByteArray> payload)
    : priority_(priority), timestamp_(timestamp), key_(std::move(key)), payload_(std::move(payload)) {}

QByteArray FLTEventLogEvent::eventData() const {
    std::string line;
    appendEventData(line);
    return QByteArray(line.data(), qsizetype(line.size()));
}

void FLTEventLogEvent::appendEventData(std::string& line) const {
    // Room for the 20 characters a 64-bit decimal can take; to_chars adds no terminating zero.
    char digits[24];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, qint64(timestamp_)).ptr);
    line += '\t';
    // Keys are short: most are ASCII, which goes across unit by unit.
    bool ascii = true;
    for (const QChar unit : key_)
        ascii = ascii && unit.unicode() < 0x80;
    if (ascii) {
        for (const QChar unit : key_)
            line += char(unit.unicode());
    } else {
        const QByteArray utf8 = key_.toUtf8();
        line.append(utf8.constData(), size_t(utf8.size()));
    }
    // The length counts bytes: time 1000, key "a" and payload "hi" give 1000 TAB a TAB 2 TAB hi
    // LF. An empty payload still writes length 0, while an absent one writes neither field.
    if (payload_) {
        line += '\t';
        line.append(digits, std::to_chars(digits, digits + sizeof digits, qulonglong(payload_->size())).ptr);
        line += '\t';
        line.append(payload_->constData(), size_t(payload_->size()));
    }
    line += '\n';
}

bool FLTEventLogEvent::isEqual(const FLTEventLogEvent& other) const {
    return priority_ == other.priority_ && timestamp_ == other.timestamp_ && key_ == other.key_ &&
           payload_ == other.payload_;
}

// Uses the same four fields as isEqual, so equal events hash alike. The unsigned sum may wrap
// around.
quint64 FLTEventLogEvent::hash() const {
    const quint64 payloadHash = payload_ ? quint64(qHash(*payload_)) : 0;
    return priority_ + 2 * timestamp_ + 4 * quint64(qHash(key_)) + 8 * payloadHash;
}

QString FLTEventLogEvent::description() const {
    return u"FLTEventLogEvent {priority=%1, timestamp=%2, key=%3, payload=%4 bytes}"_s.arg(priority_).arg(timestamp_).arg(
        key_, payload_ ? QString::number(payload_->size()) : u"none"_s);
}
