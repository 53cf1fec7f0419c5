#pragma once
// A live-TV library: one flat group of channels, no sections, no paging. Made by
// the live-TV loader for each source of the product service; a library named by its
// country alone is titled "TV <country>" in the user's language and shows the
// country's flag.
//
// Threads: operations may be called from any thread; the channel list is guarded,
// and groups and items complete at once on the caller's thread.

#include "libraries/QVLibraryProtocol.h"
#include "libraries/QVTVChannel.h"

#include <mutex>

class QVTVLibrary : public QVLibraryProtocol {
public:
    using ChannelList = QList<std::shared_ptr<QVTVChannel>>;

    static constexpr auto ClassName = "QVTVLibrary";

    QVTVLibrary(std::optional<QString> title, std::optional<QString> country, std::optional<QUrl> imageURL,
                ChannelList channels);

    const std::optional<QString>& title() const { return m_title; }
    virtual std::optional<QString> country() const { return m_country; }
    const std::optional<QUrl>& imageURL() const { return m_imageURL; }
    ChannelList channels() const;

    QString className() const override;
    // "tv:<country>" for a library with a country and no title.
    std::optional<QString> libraryID() const override;
    // The title; else "TV %@" with the country's name in the current locale; else "".
    QString libraryTitle() const override;
    qint64 libraryType() const override { return 4; }
    std::optional<bool> isRemote() const override { return true; }
    std::optional<QUrl> libraryImageURL() const override { return m_imageURL; }
    // The flag, only for a library with a flag and no image URL.
    std::optional<QImage> libraryImage() const override;
    // The group titled by the library, at once.
    void groupWithId(const QString& groupId, const GroupCompletion& completion) override;
    // Every channel, at once, in one page.
    void itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                      const QVariant& continuation, const ItemsCompletion& completion) override;
    std::optional<double> preferredThumbnailRatio(const std::shared_ptr<QVGroup>&,
                                                  const std::shared_ptr<QVSection>&) const override {
        return 1.0;
    }

    // The flag of a two-letter country code (letters a to z, any case) as its pair of
    // regional indicator symbols; nothing for any other code.
    [[nodiscard]] static std::optional<QString> flagString(const QString& country);
    // The last byte of a letter's regional indicator in UTF-8: the letter's code
    // plus 0x45, kept to 8 bits ("a" gives 0xA6).
    [[nodiscard]] static quint8 regionalByteWithCharacter(char16_t character);
    // A 30×30 image with `flag` drawn centred in the system font of size 30.
    [[nodiscard]] static QImage flagImage(const QString& flag);
    // The name of a country code in the current locale's language (the code itself
    // when the locale data has no name for it).
    [[nodiscard]] static QString countryDisplayName(const QString& country);

protected:
    void replaceChannels(ChannelList channels);
    // The library's one group: identifier and title are the library's title.
    std::shared_ptr<QVGroup> rootGroup() const;

private:
    const std::optional<QString> m_title;
    const std::optional<QString> m_country;
    const std::optional<QUrl> m_imageURL;
    mutable std::mutex m_mutex;
    ChannelList m_channels; // guarded by m_mutex
};
