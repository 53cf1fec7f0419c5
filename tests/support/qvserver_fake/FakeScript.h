#pragma once
// The script of qvserver_fake, read from "qvserver-script.json" beside the program at its
// start (for the standard-input keys) and again for each connection and each HTTP request
// (absent: an empty script). Keys, all optional:
//   "exit_at_start": true             exit at once, status 3
//   "exit_before_port": true          read the "port-tcp" line, then exit
//   "close_stdout_before_port": true  close standard output instead of answering
//   "flood_after_port": N             write N bytes to standard output after the port line
//   "listen": "127.0.0.1" | "::1"     the address of the TCP port (default 127.0.0.1)
//   "replies": {command: [reply...]}  replies to a command, one per request of a connection, the last one
//                                      repeated; a reply is {"json": value}, {"text": raw},
//                                      {"length": N, "text": raw} (announced length), or
//                                      {"segments": [raw, ...]} (written in separate segments);
//                                      "close": true closes the connection after a raw reply
//   "torrents": [{"match": text, "id": id, "files": [{"id", "filename", "path"}],
//                 "progress": [numbers], "interval_ms": n, "url_prefix": text}]
//                                      "torrent-add" takes the first torrent whose "match"
//                                      is in its argument (no "match": any)
// The fake logs to "qvserver.log" beside it: "args ...", "port-tcp", "command NAME\tARG...",
// "http REQUEST-LINE\tRANGE"; each connection's raw bytes go to "conn-N.bin".

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct FakeScript {
    QJsonObject root;
    QString folder;

    static FakeScript load(const QString& folder);
    bool flag(const char* key) const { return root.value(QLatin1StringView(key)).toBool(); }
    void log(const QByteArray& line) const;
};
