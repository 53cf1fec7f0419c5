#pragma once
// Reads the HTML result page of an arbitrary site without knowing its layout: every link
// whose address holds "/torrent" and whose text is not empty is a result, and the table
// row, list item or block around it gives the magnet link, the size and the counts.
// Owns its parsed document. Not thread-safe; made, read and dropped by one thread.

#include "torrents/tk/TKTorrent.h"
#include "torrents/tk/TKXml.h"

#include <QList>

#include <memory>
#include <optional>

class TKHTMLParser {
public:
    [[nodiscard]] static std::optional<QList<TKTorrentPtr>> torrentsWithData(const QByteArray& data,
                                                                              const TKURLResponse& response);
    [[nodiscard]] static std::unique_ptr<TKHTMLParser> parserWithData(const QByteArray& data,
                                                                       const TKURLResponse& response);

    const QByteArray& data() const { return m_data; }
    const TKURLResponse& response() const { return m_response; }

    // The results in document order; empty when there are none.
    [[nodiscard]] QList<TKTorrentPtr> torrents() const;

    // A result link: an "a" element whose first "href" holds "/torrent" and whose inner
    // text is not empty; hands out that text and the href.
    [[nodiscard]] static bool nodeLooksLikeTorrentLink(const xmlNode* node, QString* title, QString* link);
    // The nearest "tr" around the link, else "li", else "div".
    [[nodiscard]] static xmlNode* parentNodeForTorrentNode(xmlNode* node);
    [[nodiscard]] static xmlNode* parentNodeForNode(xmlNode* node, std::string_view name);
    [[nodiscard]] TKTorrentPtr torrentWithContainerNode(xmlNode* container, const QString& title,
                                                        const QString& link) const;
    [[nodiscard]] static bool isNumericTextNode(const xmlNode* node);
    [[nodiscard]] QUrl buildURL(const QString& href) const;
    // The size in bytes that a text states ("700 MB", "1.2GB"), or nothing: the number
    // must stand at the start of the text or after whitespace (a no-break space too).
    [[nodiscard]] static std::optional<qint64> sizeInText(std::string_view text);
    // Leading decimal digits; 0 without any; saturated beyond 64 bits.
    [[nodiscard]] static qint64 parseInteger(std::string_view text);

private:
    // What a container tells about every result link inside it.
    struct ContainerValues {
        std::optional<QString> magnet;
        std::optional<qint64> size;
        qint64 seeds = -1;
        qint64 peers = -1;
    };

    TKHTMLParser(QByteArray data, TKURLResponse response, TKXml::DocPtr doc);
    static ContainerValues readContainer(xmlNode* container);
    TKTorrentPtr torrentWithValues(const ContainerValues& values, const QString& title, const QString& link) const;

    QByteArray m_data;
    TKURLResponse m_response;
    QByteArray m_base;
    TKXml::DocPtr m_doc;
};
