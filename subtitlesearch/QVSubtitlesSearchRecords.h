#pragma once
// The records that pass between the subtitles searcher and its providers: what to
// search for, what was found (archivable, since the key-value cache keeps arrays of
// them), the minimal catalogue item the searcher makes from an item that only carries
// an identifier, and the provider protocol.
//
// Thread rules: requests and results are values once handed to a provider or cached;
// they are filled on one thread and then only read, from any thread.

#include "catalogue/QVIMDBItemProtocol.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

inline constexpr QLatin1StringView QVSubtitlesSearchErrorDomain{"QVSubtitlesSearchErrorDomain"};

struct QVSubtitlesSearchRequest {
    // Base name of the file that will play; empty when there is no file.
    QString filename;
    quint64 movieHash = 0;
    // -1 when there is no file.
    qint64 fileSize = -1;
    std::shared_ptr<QVIMDBItemProtocol> imdbItem;
};

class QVSubtitlesSearchResult final : public platform::Archivable {
public:
    QUrl URL;
    QString filename;
    QString videoFilename;
    qint64 format = 0;
    // Two-letter code, or "pt_BR".
    QString language;
    // "tt" and at least seven digits, of the movie or of the series.
    QString imdbID;
    qint64 season = -1;
    qint64 episode = -1;
    float confidence = 0;

    // "<QVSubtitlesSearchResult: 0x... = URL = ...; filename = ...; ...>"
    QString description() const;

    static const QString ArchiveClassName;
    QString archiveClassName() const override { return ArchiveClassName; }
    QVariantMap encode() const override;
    // A missing season or episode reads as 0.
    [[nodiscard]] static std::shared_ptr<QVSubtitlesSearchResult> decode(const QVariantMap& map);
    static void registerArchiveClass();
};

using QVSubtitlesSearchResultPtr = std::shared_ptr<QVSubtitlesSearchResult>;
using QVSubtitlesSearchResultList = QList<QVSubtitlesSearchResultPtr>;

// The catalogue item of an item that has an identifier but is not a catalogue item.
class QVSubtitlesSearcherIMDBItem final : public QVIMDBItemProtocol {
public:
    QString imdbID() const override { return m_imdbID; }
    qint64 imdbType() const override { return m_imdbType; }
    qint64 imdbSeason() const override { return m_imdbSeason; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return m_imdbEpisodes; }
    QString title() const { return m_imdbID; }
    qint64 itemType() const { return 0; }

    void setImdbID(const QString& imdbID) { m_imdbID = imdbID; }
    void setImdbType(qint64 type) { m_imdbType = type; }
    void setImdbSeason(qint64 season) { m_imdbSeason = season; }
    void setImdbEpisodes(std::optional<QList<qint64>> episodes) { m_imdbEpisodes = std::move(episodes); }

private:
    QString m_imdbID;
    qint64 m_imdbType = 0;
    qint64 m_imdbSeason = 0;
    std::optional<QList<qint64>> m_imdbEpisodes;
};

// An item that answers catalogue questions without being a catalogue item (a URL item
// that knows its title, say). Every operation is optional: nothing means no answer.
class QVIMDBAnsweringItem {
public:
    virtual ~QVIMDBAnsweringItem() = default;
    virtual std::optional<QString> answeredImdbID() const { return std::nullopt; }
    virtual std::optional<qint64> answeredImdbType() const { return std::nullopt; }
    virtual std::optional<qint64> answeredImdbSeason() const { return std::nullopt; }
    virtual std::optional<QList<qint64>> answeredImdbEpisodes() const { return std::nullopt; }
};

class QVSubtitlesSearchProvider {
public:
    // Results (possibly none) and an error (none on success); called exactly once, on any thread.
    using Completion = std::function<void(const std::optional<QVSubtitlesSearchResultList>& results,
                                          const std::optional<platform::Error>& error)>;

    virtual ~QVSubtitlesSearchProvider() = default;
    // Names the provider in cache keys and for its key.
    virtual QString name() const = 0;
    virtual void searchSubtitlesWithRequest(const QVSubtitlesSearchRequest& request, const QStringList& languages,
                                            Completion completion) = 0;
    // Optional: returns whether the provider takes a key.
    virtual bool setKey(const QString& key) {
        (void)key;
        return false;
    }
};
