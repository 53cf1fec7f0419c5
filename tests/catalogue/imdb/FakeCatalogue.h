#pragma once
// A catalogue search without a network: it records every lookup it is asked for
// and answers, on a global queue as the network would, with an item titled by the
// query for the lookups it knows (or for every lookup when told so). Thread-safe.

#include "catalogue/imdb/IMDBSearch.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QMutex>
#include <QSet>

struct Lookup {
    qint64 type;
    QString query;
    bool operator==(const Lookup&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Lookup& lookup) {
    return out << lookup.type << ":\"" << lookup.query.toStdString() << '"';
}

class FakeCatalogue : public IMDBSearch {
public:
    explicit FakeCatalogue(QList<Lookup> known = {}, bool knowsEverything = false)
        : IMDBSearch(QUrl())
        , m_known(std::move(known))
        , m_knowsEverything(knowsEverything) {}

    void resultWithQuery(const QString& query, qint64 type, Completion completion) override {
        {
            QMutexLocker lock(&m_mutex);
            m_lookups.append({type, query});
        }
        std::shared_ptr<IMDBItem> item;
        if (m_knowsEverything || m_known.contains(Lookup{type, query})) {
            item = std::make_shared<IMDBItem>();
            item->setTitle(query);
            item->setType(type);
        }
        platform::DispatchQueue::global()->async([item, completion = std::move(completion)] {
            if (item)
                completion(item, std::nullopt);
            else
                completion(nullptr, platform::Error(QStringLiteral("FakeCatalogue"), 1));
        });
    }

    QList<Lookup> lookups() const {
        QMutexLocker lock(&m_mutex);
        return m_lookups;
    }

private:
    const QList<Lookup> m_known;
    const bool m_knowsEverything;
    mutable QMutex m_mutex;
    QList<Lookup> m_lookups;
};
