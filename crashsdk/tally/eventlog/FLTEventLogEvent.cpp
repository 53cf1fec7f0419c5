#include "crashsdk/tally/eventlog/FLTEventLogEvent.h"

#include <QHash>

using namespace Qt::StringLiterals;

FLTEventLogEvent::FLTEventLogEvent(quint64 priority, quint64 timestamp, QString key, std::optional<QByteArray> payload)
    : priority_(priority), timestamp_(timestamp), key_(std::move(key)), payload_(std::move(payload)) {}

QByteArray FLTEventLogEvent::eventData() const {
    QByteArray line = QByteArray::number(qint64(timestamp_));
    line += '\t';
    line += key_.toUtf8();
    if (payload_) {
        line += '\t';
        line += QByteArray::number(qulonglong(payload_->size()));
        line += '\t';
        line += *payload_;
    }
    line += '\n';
    return line;
}

bool FLTEventLogEvent::isEqual(const FLTEventLogEvent& other) const {
    return priority_ == other.priority_ && timestamp_ == other.timestamp_ && key_ == other.key_ &&
           payload_ == other.payload_;
}

quint64 FLTEventLogEvent::hash() const {
    const quint64 payloadHash = payload_ ? quint64(qHash(*payload_)) : 0;
    return priority_ + 2 * timestamp_ + 4 * quint64(qHash(key_)) + 8 * payloadHash;
}

QString FLTEventLogEvent::description() const {
    return u"FLTEventLogEvent {priority=%1, timestamp=%2, key=%3, payload=%4 bytes}"_s.arg(priority_).arg(timestamp_).arg(
        key_, payload_ ? QString::number(payload_->size()) : u"none"_s);
}
