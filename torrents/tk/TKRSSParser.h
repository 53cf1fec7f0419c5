#pragma once
// Reads an RSS result feed: one result per "item" element, from the common torrent
// extensions (any namespace prefix) and from a description made of "Key: value" words.
// Owns its parsed document. Not thread-safe; made, read and dropped by one thread.

#include "torrents/tk/TKTorrent.h"
#include "torrents/tk/TKXml.h"

#include <QHash>
#include <QList>
#include <QVariant>

#include <memory>
#include <optional>

class TKRSSParser {
public:
    // The parser's results, or nothing when the data cannot be parsed.
    [[nodiscard]] static std::optional<QList<TKTorrentPtr>> torrentsWithData(const QByteArray& data,
                                                                              const TKURLResponse& response);
    // Nothing without data or when nothing can be parsed.
    [[nodiscard]] static std::unique_ptr<TKRSSParser> parserWithData(const QByteArray& data,
                                                                      const TKURLResponse& response);

    const QByteArray& data() const { return m_data; }
    const TKURLResponse& response() const { return m_response; }

    // The results in document order; empty when there are none.
    [[nodiscard]] QList<TKTorrentPtr> torrents() const;
    [[nodiscard]] TKTorrentPtr torrentWithNode(const xmlNode* item) const;

    // -1 for anything but a string, else its integer value with "," removed.
    [[nodiscard]] static qint64 integerWithString(const QVariant& object);
    // Lower-case keys (words ending with ":") to the words that follow them.
    [[nodiscard]] static std::optional<QHash<QString, QString>> dictionaryByParsingDesc(const QString& text);

private:
    TKRSSParser(QByteArray data, TKURLResponse response, TKXml::DocPtr doc);
    void readDescription(TKTorrent& torrent, const QString& description) const;

    QByteArray m_data;
    TKURLResponse m_response;
    TKXml::DocPtr m_doc;
};
