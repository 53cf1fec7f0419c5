#pragma once
// A catalogue that knows series by name, answering on a global queue as the network would:
// the release-name parser's lookups without a catalogue service. Thread-safe.

#include "catalogue/imdb/IMDBSearch.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QHash>

namespace torrentstest {

class TableCatalogue : public IMDBSearch {
public:
    explicit TableCatalogue(QHash<QString, QString> ids) : IMDBSearch(QUrl()), m_ids(std::move(ids)) {}

    void resultWithQuery(const QString& query, qint64 type, Completion completion) override {
        std::shared_ptr<IMDBItem> item;
        const QString id = m_ids.value(query.toLower());
        if (!id.isEmpty() && type == IMDBItem::TypeSeries) {
            item = std::make_shared<IMDBItem>();
            item->setImdbId(id);
            item->setTitle(query);
            item->setType(type);
        }
        platform::DispatchQueue::global()->async([item, completion = std::move(completion)] {
            if (item)
                completion(item, std::nullopt);
            else
                completion(nullptr, platform::Error(QStringLiteral("TableCatalogue"), 1));
        });
    }

private:
    const QHash<QString, QString> m_ids;
};

} // namespace torrentstest
