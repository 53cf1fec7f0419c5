// libFuzzer target for what the companion program sends: the input is played as the
// program's side of a socket pair, read back reply after reply as the connection does;
// arrays go through the torrent-files reader, objects through the stream-reply reader,
// and the input as text through the URL display rules.

#include "torrents/QVServerConnection.h"
#include "torrents/QVTorrentFile.h"
#include "torrents/QVTorrentItem.h"
#include "torrents/QVTorrentStreamReply.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::thread server([fd = pair[1], input] {
        qsizetype done = 0;
        while (done < input.size()) {
            const ssize_t n = ::send(fd, input.constData() + done, size_t(input.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
    });
    const auto connection = QVServerConnection::connectionWithSocket(pair[0], QStringLiteral("127.0.0.1"));
    for (int replies = 0; replies < 1000; ++replies) {
        std::optional<platform::Error> error;
        const QVariant value = connection->readValueWithError(&error);
        if (error)
            break;
        if (value.typeId() == QMetaType::QVariantList) {
            const auto files = QVTorrentFile::filesWithArray(value, connection->hostname());
            if (!files)
                __builtin_trap(); // an array always gives a list
            for (const auto& file : *files) {
                if (file->URL().host() != connection->hostname() || file->fileId().isEmpty())
                    __builtin_trap(); // a kept file stays on the program's host
            }
        } else if (value.isValid()) {
            const auto state = QVTorrentStreamReply::fromValue(value);
            if (!state.isObject)
                __builtin_trap();
            if (state.percentage)
                (void)QVTorrentStreamReply::progressText(QStringLiteral("movie.mkv"), *state.percentage);
        }
    }
    server.join();
    const QUrl url(QString::fromUtf8(input));
    (void)QVTorrentItem::supportsURL(url);
    (void)QVTorrentItem::displayNameForURL(url);
    return 0;
}
