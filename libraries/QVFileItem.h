#pragma once
// Playable items over a file (QVFileItem) and over a plain URL (QVURLItem). Their
// subtitles are the item model's, or else the subtitle files lying beside a local
// file, found through a function that the subtitles layer plugs in (until then it
// finds none). Immutable: safe on any thread; subtitle completions come on the
// thread of whoever answers.

#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVSubtitledItem.h"

#include <memory>

class QVFileItem : public QVItem,
                   public QVPlayableItem,
                   public QVSubtitledItem,
                   public std::enable_shared_from_this<QVFileItem> {
public:
    // Finds the subtitles lying beside a local file; completes once.
    using SideSubtitlesFunction =
        std::function<void(const QUrl& fileURL, const QVPlayableItem::URLsCompletion& completion)>;

    explicit QVFileItem(std::shared_ptr<QVFileProtocol> file) : m_file(std::move(file)) {}
    [[nodiscard]] static std::shared_ptr<QVFileItem> itemWithFile(const std::shared_ptr<QVFileProtocol>& file);

    static void setSideSubtitlesFunction(SideSubtitlesFunction function);
    // Looks for side files with the plugged-in function.
    static void subtitlesWithFileURL(const QUrl& fileURL, const QVPlayableItem::URLsCompletion& completion);

    std::shared_ptr<QVFileProtocol> file() const override { return m_file; }
    QUrl URL() const { return m_file ? m_file->URL() : QUrl(); }

    QString title() const override { return m_file ? m_file->basename() : QString(); }
    qint64 itemType() const override { return TypePlayable; }
    std::shared_ptr<QVItem> playableItem() const override;
    std::optional<QString> basename() const override { return title(); }
    std::optional<QUrl> contentURL() const override { return URL(); }
    bool subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) override;

private:
    const std::shared_ptr<QVFileProtocol> m_file;
};

class QVURLItem : public QVItem,
                  public QVPlayableItem,
                  public QVSubtitledItem,
                  public std::enable_shared_from_this<QVURLItem> {
public:
    QVURLItem(QString title, QUrl contentURL) : m_title(std::move(title)), m_contentURL(std::move(contentURL)) {}
    [[nodiscard]] static std::shared_ptr<QVURLItem> itemWithURL(const QUrl& url);

    // The stored title, or the URL's file name without its extension.
    QString title() const override;
    qint64 itemType() const override { return TypePlayable; }
    std::shared_ptr<QVItem> playableItem() const override;
    std::optional<QUrl> contentURL() const override { return m_contentURL; }
    bool subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) override;

private:
    const QString m_title;
    const QUrl m_contentURL;
};
