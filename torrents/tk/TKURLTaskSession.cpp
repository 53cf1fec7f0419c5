// The kit's requests through the shared URL session (apart from the URL helpers, so that
// the page readers can be built without a network stack, as the fuzzers are).

#include "torrents/tk/TKURLTask.h"

std::shared_ptr<TKDataTask> TKURLTask::dataTaskWithURL(const QUrl& url, Handler handler) {
    platform::URLRequest request(url, double(stallTimeout().count()) / 1000.0);
    request.setValue(UserAgent.toLatin1(), "User-Agent");
    request.maximumBodySize = MaximumBodySize;
    return dataTaskWithRequest(request, std::move(handler));
}

std::shared_ptr<TKDataTask> TKURLTask::dataTaskWithRequest(const platform::URLRequest& original, Handler handler) {
    // The fragment ("#html=1" marks a template) is ours and never goes to the site.
    platform::URLRequest request = original;
    request.url = original.url.adjusted(QUrl::RemoveFragment);
    const QUrl requested = request.url;
    return platform::URLSession::shared().dataTask(
        request, [requested, handler = std::move(handler)](const std::optional<QByteArray>& data,
                                                           const std::optional<platform::URLResponse>& response,
                                                           const std::optional<platform::Error>& error) {
            if (!handler)
                return;
            TKURLResponse answered;
            if (response)
                answered = *response;
            else
                answered.url = requested;
            handler(error ? std::nullopt : data, answered, error);
        });
}
