/*
 * Reads a server reply into a plain state, starting from defaults and filling in only what the
 * reply holds, and builds the loading text from a name and a percentage.
 */
#include "torrents/QVTorrentStreamReply.h"

#include "catalogue/QVLocalizedText.h"
#include "core/DictionaryQV.h"

using namespace Qt::StringLiterals;

QVTorrentStreamReply QVTorrentStreamReply::fromValue(const QVariant& value) {
    QVTorrentStreamReply reply;
    const auto map = DictionaryQV::dictValue(value);
    if (!map)
        return reply;
    reply.isObject = true;
    const auto ready = DictionaryQV::numberForKey(*map, u"stream_ready"_s);
    reply.ready = ready && ready->boolValue();
    if (const auto percentage = DictionaryQV::numberForKey(*map, u"stream_percentage_ready"_s))
        reply.percentage = percentage->intValue();
    return reply;
}

QString QVTorrentStreamReply::progressText(const QString& basename, int percentage) {
    const QString format = QVLocalizedText::localized(u"Loading %@ (%d%%)..."_s);
    QString text;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // At the last character this view is one long and matches no placeholder, so the character
        // is copied as it stands. With "a.mkv" and 40, "Loading %@ (%d%%)..." becomes "Loading
        // a.mkv (40%)...".
        const QStringView next = QStringView(format).mid(i, 2);
        if (next == u"%@") {
            text += basename;
            ++i;
        } else if (next == u"%d") {
            text += QString::number(percentage);
            ++i;
        } else if (next == u"%%") {
            text += u'%';
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}
