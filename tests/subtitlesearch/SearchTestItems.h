#pragma once
// Items and providers of the searcher tests.

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVItem.h"
#include "catalogue/imdb/IMDBParser.h"
#include "subtitlesearch/QVSubtitlesSearchRecords.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace searchtest {

// A playable file item, optionally identified in the catalogue.
class FileItem : public QVItem, public QVPlayableItem, public QVIMDBItemProtocol {
public:
    FileItem(QUrl url, QString basename) : m_url(std::move(url)), m_basename(std::move(basename)) {}
    QString title() const override { return m_basename; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QUrl> contentURL() const override { return m_url; }
    std::optional<QString> basename() const override { return m_basename; }
    QString imdbID() const override { return imdbIDValue; }
    qint64 imdbType() const override { return imdbTypeValue; }
    qint64 imdbSeason() const override { return imdbSeasonValue; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return imdbEpisodesValue; }

    QString imdbIDValue;
    qint64 imdbTypeValue = 0;
    qint64 imdbSeasonValue = -1;
    std::optional<QList<qint64>> imdbEpisodesValue;

private:
    QUrl m_url;
    QString m_basename;
};

// An item that is not playable and only answers catalogue questions.
class AnsweringItem : public QVItem, public QVIMDBAnsweringItem {
public:
    QString title() const override { return u"answering"_qs; }
    qint64 itemType() const override { return TypeGroup; }
    std::optional<QString> answeredImdbID() const override { return id; }
    std::optional<qint64> answeredImdbType() const override { return type; }
    std::optional<qint64> answeredImdbSeason() const override { return season; }
    std::optional<QList<qint64>> answeredImdbEpisodes() const override { return episodes; }

    std::optional<QString> id;
    std::optional<qint64> type;
    std::optional<qint64> season;
    std::optional<QList<qint64>> episodes;
};

// A provider that answers what it was given, on a worker thread, optionally late.
class ScriptedProvider : public QVSubtitlesSearchProvider {
public:
    explicit ScriptedProvider(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    void searchSubtitlesWithRequest(const QVSubtitlesSearchRequest& request, const QStringList& languages,
                                    Completion completion) override;

    std::optional<QVSubtitlesSearchResultList> results;
    std::optional<platform::Error> error;
    std::chrono::milliseconds delay{0};
    std::atomic<int> calls = 0;
    std::mutex mutex;
    QVSubtitlesSearchRequest lastRequest;
    QStringList lastLanguages;

private:
    QString m_name;
};

QVSubtitlesSearchResultPtr result(const QString& language, const QUrl& url, const QString& filename,
                                  float confidence = 0);

// A filename parser that answers from a table, as the release-name parser would.
IMDBParser::Results parsedTable(const QList<std::tuple<QString, QString, qint64, QList<qint64>>>& rows);

} // namespace searchtest
