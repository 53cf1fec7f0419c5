/*
 * Starts page requests, reduces URL answers to one and swaps Qt's process-wide default locale.
 */
#include "LiveTestSupport.h"

namespace qvtest {

void askPage(QVLibraryProtocol& library, const std::shared_ptr<QVGroup>& group, const QString& sectionId,
             PageAnswer& answer, const QVariant& continuation) {
    const auto section = sectionId.isEmpty() ? nullptr : QVSection::sectionWithId(sectionId, sectionId);
    library.itemsInGroup(group, section, continuation, answer.completion());
}

QUrl onlyURL(URLsAnswer& answer) {
    const QList<QUrl> urls = answer.get<0>();
    // Two URLs give an empty one, just as none does.
    return urls.size() == 1 ? urls.first() : QUrl();
}

LocaleScope::LocaleScope(const QString& name) {
    // m_saved was default-constructed before this body, so it holds the earlier default for the
    // destructor.
    QLocale::setDefault(QLocale(name));
}

LocaleScope::~LocaleScope() {
    QLocale::setDefault(m_saved);
}

} // namespace qvtest
