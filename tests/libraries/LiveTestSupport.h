#pragma once
// What the Twitch and live-TV tests share: the answers of pages, groups and content
// URLs, collected from whatever thread they come on.

#include "LibrariesTestSupport.h"

#include "catalogue/QVItem.h"
#include "libraries/QVLibraryProtocol.h"

#include <QLocale>

namespace qvtest {

using PageAnswer = Answer<std::optional<QVItem::ItemList>, QVariant, std::optional<platform::Error>>;
using URLsAnswer = Answer<QList<QUrl>, std::optional<platform::Error>>;
using GroupAnswer = Answer<std::shared_ptr<QVGroup>, std::optional<platform::Error>>;

// Asks `library` for a page of `group` in the section `sectionId` (none when empty).
void askPage(QVLibraryProtocol& library, const std::shared_ptr<QVGroup>& group, const QString& sectionId,
             PageAnswer& answer, const QVariant& continuation = QVariant());

// The one URL of an answer, or an empty URL.
QUrl onlyURL(URLsAnswer& answer);

// Sets the current locale for the life of the object.
class LocaleScope {
public:
    explicit LocaleScope(const QString& name);
    ~LocaleScope();

private:
    QLocale m_saved;
};

} // namespace qvtest
