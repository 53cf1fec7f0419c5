#pragma once
// A browsable library: a title, a type, groups with sections and pages of items.
// Called on the main thread; completions may come on any thread, also before the
// call returns. Optional operations return std::nullopt or false: "does not answer".

#include "catalogue/QVItem.h"
#include "libraries/QVGroup.h"
#include "platform/foundation/Error.h"

#include <QImage>
#include <QLatin1StringView>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// Posted by libraries, on any thread. The group and items updates carry QVLibraryGroupId and,
// for one section, QVLibrarySectionId; the loading text's carries the library as sender.
inline constexpr QLatin1StringView QVLibraryDidUpdateGroupNotification{"QVLibraryDidUpdateGroupNotification"};
inline constexpr QLatin1StringView QVLibraryDidUpdateItemsNotification{"QVLibraryDidUpdateItemsNotification"};
inline constexpr QLatin1StringView QVLibraryGroupId{"QVLibraryGroupId"};
inline constexpr QLatin1StringView QVLibrarySectionId{"QVLibrarySectionId"};
inline constexpr QLatin1StringView QVLibraryDidUpdateLoadingInfomativeTextNotification{
    "QVLibraryDidUpdateLoadingInfomativeTextNotification"};

class QVLibraryProtocol {
public:
    using GroupCompletion =
        std::function<void(const std::shared_ptr<QVGroup>& group, const std::optional<platform::Error>& error)>;
    // Items (absent when there is nothing to show), the continuation of the next page
    // (an invalid QVariant when there is none) and an error.
    using ItemsCompletion = std::function<void(const std::optional<QVItem::ItemList>& items,
                                               const QVariant& continuation,
                                               const std::optional<platform::Error>& error)>;
    using EpisodeCompletion = std::function<void(const QString& imdbID, qint64 season, qint64 episode)>;

    virtual ~QVLibraryProtocol() = default;

    // The name under which the library's class is stored in "selected-library" and
    // looked up in the registry's table of library classes.
    virtual QString className() const = 0;

    virtual QString libraryTitle() const = 0;
    virtual qint64 libraryType() const = 0;
    virtual void groupWithId(const QString& groupId, const GroupCompletion& completion) = 0;
    // `continuation` is invalid for the first page.
    virtual void itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                              const QVariant& continuation, const ItemsCompletion& completion) = 0;

    virtual std::optional<QString> libraryID() const { return std::nullopt; }
    virtual std::optional<QString> loadingInformativeText() const { return std::nullopt; }
    // Whether the library still takes in its content after its items have been asked for
    // and answered (a files library's items listed by name while the catalogue names
    // them): its pages keep showing that they load. A change is announced with
    // QVLibraryDidUpdateLoadingInfomativeTextNotification, as a new loading text is.
    virtual bool isLoading() const { return false; }
    virtual std::optional<bool> isRemote() const { return std::nullopt; }
    virtual std::optional<QImage> libraryImage() const { return std::nullopt; }
    virtual std::optional<QUrl> libraryImageURL() const { return std::nullopt; }
    virtual std::optional<double> preferredThumbnailRatio(const std::shared_ptr<QVGroup>& group,
                                                          const std::shared_ptr<QVSection>& section) const {
        (void)group;
        (void)section;
        return std::nullopt;
    }
    // Returns false when the library does not answer.
    virtual bool prepareForReload() { return false; }
    virtual bool mostRecentSeriesEpisodeWithImdbID(const QString& imdbID, const EpisodeCompletion& completion) {
        (void)imdbID;
        (void)completion;
        return false;
    }
};

using QVLibraryPtr = std::shared_ptr<QVLibraryProtocol>;
