#pragma once
// The British live-TV library: a fixed list of channel identifiers of a live-TV
// service, whose channel API names each channel and lists its streams. The
// channels are fetched the first time a group is asked for, and again on a later
// request while none has arrived.
//
// One fetch runs at a time: requests that come while it runs wait for it and get
// its result, and the list is built apart and put in place once, so no channel is
// ever listed twice.
//
// Threads: groupWithId may be called from any thread; the requests run and are
// answered on the main thread, and every waiting completion runs on the main queue.

#include "libraries/QVLiveEndpoints.h"
#include "libraries/QVTVLibrary.h"

#include <memory>

class QVUKTVLibrary : public QVTVLibrary, public std::enable_shared_from_this<QVUKTVLibrary> {
public:
    static constexpr auto ClassName = "QVUKTVLibrary";

    explicit QVUKTVLibrary(QVLiveTVEndpoints endpoints = QVLiveTVEndpoints::fromBundle());

    [[nodiscard]] static QList<qint64> channelIds();
    [[nodiscard]] static std::optional<QUrl> chooseStreamURL(const QVariant& streams);

    QString className() const override;
    // "gb".
    std::optional<QString> country() const override;
    void groupWithId(const QString& groupId, const GroupCompletion& completion) override;

private:
    struct Fetch;
    void startFetch(const std::shared_ptr<Fetch>& fetch);
    void finishFetch(const std::shared_ptr<Fetch>& fetch);

    const QVLiveTVEndpoints m_endpoints;
    std::mutex m_fetchMutex;
    std::shared_ptr<Fetch> m_fetch; // the fetch in flight, guarded by m_fetchMutex
};
