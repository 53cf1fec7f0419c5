/*
 * Packs a response and its body into one byte array and unpacks it again. Writing puts each part
 * behind its own length, so reading moves an offset from one length to the next and checks the
 * bytes left before taking a part. A record that ends early yields the parts before the break.
 */
#include "catalogue/imdb/IMDBResponseRecord.h"

#include <QtEndian>

namespace {

void appendLength(QByteArray& out, qsizetype length) {
    const quint32 bigEndian = qToBigEndian(static_cast<quint32>(length));
    out.append(reinterpret_cast<const char*>(&bigEndian), sizeof bigEndian);
}

// The caller must make sure that four bytes remain at the offset.
quint32 lengthAt(const QByteArray& data, qsizetype offset) {
    return qFromBigEndian<quint32>(data.constData() + offset);
}

} // namespace

QByteArray IMDBResponseRecord::write(const KDURLResponse& response, const QByteArray& body) {
    const QByteArray archived = response.archivedData();
    QByteArray record;
    // The 8 covers the two lengths: 10 archived bytes and a 3-byte body make a 21-byte record.
    record.reserve(archived.size() + body.size() + 8);
    appendLength(record, archived.size());
    record.append(archived);
    appendLength(record, body.size());
    record.append(body);
    return record;
}

std::optional<IMDBResponseRecord> IMDBResponseRecord::read(const std::optional<QByteArray>& record) {
    if (!record || record->size() < 5)
        return std::nullopt;
    const QByteArray& data = *record;
    IMDBResponseRecord result;
    const qsizetype archivedLength = lengthAt(data, 0);
    qsizetype offset = 4;
    // Checked first because mid() would quietly return a shorter piece.
    if (data.size() - offset < archivedLength)
        return result;
    result.response = KDURLResponse::unarchived(data.mid(offset, archivedLength));
    offset += archivedLength;
    if (data.size() - offset < 4)
        return result;
    const qsizetype bodyLength = lengthAt(data, offset);
    offset += 4;
    if (data.size() - offset >= bodyLength)
        result.body = data.mid(offset, bodyLength);
    return result;
}
