#pragma once
// One request on the kit's network thread: a QNetworkReply of the thread's one
// QNetworkAccessManager, with an idle time-out, a body cap and the TLS roots of the
// session's challenge answer. Its events go to its task, whose queue they then run on.
//
// Thread rules: start() and cancel() may be called from any thread; everything else
// runs on the network thread, which lives for the process and is never the main thread.

#include "crashsdk/network/FLTURLSession.h"

#include <memory>

class FLTURLConnection : public std::enable_shared_from_this<FLTURLConnection> {
public:
    // `challenge` is asked on the network thread before an https request is sent.
    FLTURLConnection(std::weak_ptr<FLTURLSessionTask> task, KELURLRequest request,
                     std::function<KELChallengeAnswer()> challenge, qint64 maximumBodySize);
    ~FLTURLConnection();

    void start();
    void cancel();

    // Runs `work` on the network thread.
    static void onNetworkThread(std::function<void()> work);

private:
    struct Reply;
    void send();
    std::weak_ptr<FLTURLSessionTask> task_;
    KELURLRequest request_;
    std::function<KELChallengeAnswer()> challenge_;
    qint64 maximumBodySize_;
    std::shared_ptr<Reply> reply_; // on the network thread
};
