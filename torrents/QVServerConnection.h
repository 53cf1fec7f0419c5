#pragma once
// The client end of one TCP connection to the companion streaming program: requests are
// a command name and string arguments, each reply is one length-prefixed JSON value.
//
// Threads: hostname() and port() are fixed at creation and safe anywhere. open() and the
// blocking send and read calls run on worker threads; the connection carries one request
// at a time and has no lock for it, so its users keep their requests in sequence. close()
// may be called from any thread and wakes a read or write in progress. Held by
// std::shared_ptr (sendAsyncCommand keeps the connection alive until it completes).

#include "platform/foundation/Error.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

inline constexpr QLatin1StringView QVServerConnectionErrorDomain{"QVServerConnectionErrorDomain"};

class QVServerConnection : public std::enable_shared_from_this<QVServerConnection> {
public:
    // The largest reply accepted. Network copies of the program are any host on the
    // network: a longer announced length fails the read and closes the connection.
    static constexpr quint32 MaximumReplyLength = 64u * 1024u * 1024u;

    // The value is a null QVariant whenever the error is set.
    using ValueCompletion =
        std::function<void(const QVariant& value, const std::optional<platform::Error>& error)>;

    QVServerConnection(QString hostname, qint64 port);
    ~QVServerConnection();
    QVServerConnection(const QVServerConnection&) = delete;
    QVServerConnection& operator=(const QVServerConnection&) = delete;

    // A connection over a socket that is already connected (one end of a socket pair,
    // for tests and the fuzzer). It counts as opened; no greeting is written.
    static std::shared_ptr<QVServerConnection> connectionWithSocket(int fd, QString hostname = {});

    QString hostname() const { return m_hostname; }
    qint64 port() const { return m_port; }

    // Connects to every address of the host in turn and writes the greeting byte. Nothing
    // on success. A connection is opened once: a second call, also after close(), does
    // nothing and answers nothing.
    [[nodiscard]] std::optional<platform::Error> open();
    // Shuts the socket down; the descriptor is released with the connection.
    void close();
    // Ends the connection gracefully: no more requests, then waits up to `timeout` seconds
    // for the program to close its side (dropping whatever it still sends), then close().
    // Blocks: worker threads only.
    void closeAfterPeer(double timeout);

    bool sendCommand(const QString& command, std::optional<platform::Error>* error = nullptr);
    // A missing argument sends the command alone.
    bool sendCommandWithArgument(const QString& command, const std::optional<QString>& argument,
                                 std::optional<platform::Error>* error = nullptr);
    bool sendCommandWithArguments(const QString& command, const QStringList& arguments,
                                  std::optional<platform::Error>* error = nullptr);

    // Reads exactly one reply: a QVariantMap or a QVariantList. A null QVariant with an
    // error on failure, and with no error for an error reply whose message is empty.
    QVariant readValueWithError(std::optional<platform::Error>* error = nullptr);

    // Sends the request and reads one reply on the high-priority global queue; the
    // completion (which may be empty) runs on the main queue.
    void sendAsyncCommand(const QString& command, const QStringList& arguments, ValueCompletion completion);

    // The reply checks of readValueWithError on parsed bytes (for the fuzzer and tests).
    static QVariant valueWithReplyData(const QByteArray& data, std::optional<platform::Error>* error);

private:
    bool writeAll(const char* bytes, qsizetype length, std::optional<platform::Error>* error);
    bool readAll(char* bytes, qsizetype length, std::optional<platform::Error>* error);
    int descriptor() const { return m_fd.load(); }

    const QString m_hostname;
    const qint64 m_port;
    std::mutex m_openMutex; // open() and close() against each other
    bool m_opened = false;
    std::atomic<int> m_fd{-1};
};
