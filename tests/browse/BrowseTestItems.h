/*
 * Supplies catalogue items that answer from their own members, so a test decides each reply
 * without files or a server. The playable item returns what its constructor and setters were
 * given, and the series hands out its episodes as the rows of one section. The silent item accepts
 * a request for URLs and leaves it open, which holds its caller in the waiting state.
 */
#pragma once
// Small items for the browsing tests: a playable item with content URLs and an
// optional image URL, and a series-like tabular item with a catalogue identifier.

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVPlayableItem.h"
#include "catalogue/QVSubtitledItem.h"
#include "catalogue/QVTabularItem.h"

namespace qvtest {

class TestVideoItem : public QVItem, public QVPlayableItem, public QVSubtitledItem, public QVIMDBItemProtocol {
public:
    TestVideoItem(QString title, QList<QUrl> urls, std::optional<QUrl> image = std::nullopt)
        : m_title(std::move(title)), m_urls(std::move(urls)), m_image(std::move(image)) {}

    QString title() const override { return m_title; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QUrl> imageURL() const override { return m_image; }
    // The optional is always filled: an item built without URLs answers with an empty list, not
    // with nullopt.
    std::optional<QList<QUrl>> contentURLs() const override { return m_urls; }

    std::optional<QList<QUrl>> subtitlesURLs() const override { return m_subtitles; }
    std::optional<QString> basename() const override {
        return m_urls.isEmpty() ? std::nullopt : std::optional<QString>(m_urls.first().fileName());
    }

    // A movie of the catalogue when given an identifier; no catalogue key otherwise.
    void setImdbID(QString imdbID) { m_imdbID = std::move(imdbID); }
    QString imdbID() const override { return m_imdbID; }
    qint64 imdbType() const override { return TypeMovie; }
    qint64 imdbSeason() const override { return NoSeason; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return std::nullopt; }
    void setSubtitles(QList<QUrl> urls) { m_subtitles = std::move(urls); }

private:
    QString m_title;
    QList<QUrl> m_urls;
    std::optional<QUrl> m_image;
    // Stays nullopt until setSubtitles() is called; an empty list set there is still an answer.
    std::optional<QList<QUrl>> m_subtitles;
    QString m_imdbID;
};

// An item whose content URLs never arrive.
class SilentItem : public QVItem, public QVPlayableItem {
public:
    QString title() const override { return QStringLiteral("silent"); }
    qint64 itemType() const override { return TypePlayable; }
    bool contentURLsWithCompletion(const URLsCompletion& completion) override {
        // The copy keeps whatever the callback captured alive until the item is destroyed or
        // another request replaces it.
        m_kept = completion; // kept, never called
        return true;
    }

private:
    URLsCompletion m_kept;
};

class TestSeriesItem : public QVItem, public QVTabularItem, public QVIMDBItemProtocol {
public:
    TestSeriesItem(QString imdbID, QList<std::shared_ptr<QVItem>> episodes = {})
        : m_imdbID(std::move(imdbID)), m_episodes(std::move(episodes)) {}

    QString title() const override { return QStringLiteral("Series ") + m_imdbID; }
    // Qualified because both QVItem and QVIMDBItemProtocol have a TypeSeries, and the bare name
    // would be ambiguous here.
    qint64 itemType() const override { return QVItem::TypeSeries; }
    qint64 numberOfSections() const override { return 1; }
    qint64 numberOfItemsInSection(qint64) const override { return m_episodes.size(); }
    std::shared_ptr<QVItem> itemAtIndex(qint64 row, qint64 section) const override {
        // With three episodes, rows 0 to 2 of section 0 give an item; any other position gives
        // null instead of reaching at(), which requires a valid index.
        return section == 0 && row >= 0 && row < m_episodes.size() ? m_episodes.at(row) : nullptr;
    }
    QString imdbID() const override { return m_imdbID; }
    qint64 imdbType() const override { return QVIMDBItemProtocol::TypeSeries; }
    qint64 imdbSeason() const override { return NoSeason; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return std::nullopt; }

private:
    QString m_imdbID;
    QList<std::shared_ptr<QVItem>> m_episodes;
};

} // namespace qvtest
