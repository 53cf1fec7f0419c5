#pragma once
// The one fetch of a URL that every request for that URL waits on, with its outcome: the
// decoded image at its natural size and its bytes, or an error.
// Main thread only: workers hand their findings back through the main queue.

#include "core/kd/KDImageStoreRequest.h"
#include "core/kd/KDURLRequest.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QUrl>

#include <memory>
#include <optional>

class KDImageStoreInternalRequest {
public:
    explicit KDImageStoreInternalRequest(QUrl url);

    [[nodiscard]] const QUrl& URL() const { return m_url; }

    // Appends a caller's request; an empty pointer is ignored.
    void addRequest(std::shared_ptr<KDImageStoreRequest> request);
    [[nodiscard]] const QList<std::shared_ptr<KDImageStoreRequest>>& subrequests() const {
        return m_subrequests;
    }

    [[nodiscard]] const QImage& image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }
    // The encoded bytes of image(), when known.
    [[nodiscard]] const QByteArray& data() const { return m_data; }
    void setData(const QByteArray& data) { m_data = data; }
    [[nodiscard]] const std::optional<platform::Error>& error() const { return m_error; }
    void setError(const std::optional<platform::Error>& error) { m_error = error; }

    // The request sent to the network; its address is the sender of the store's notifications
    // about the fetch.
    [[nodiscard]] const KDHTTPRequest& networkRequest() const { return m_networkRequest; }
    void setNetworkRequest(const KDHTTPRequest& request) { m_networkRequest = request; }

private:
    QUrl m_url;
    QList<std::shared_ptr<KDImageStoreRequest>> m_subrequests;
    QImage m_image;
    QByteArray m_data;
    std::optional<platform::Error> m_error;
    KDHTTPRequest m_networkRequest;
};
