#!/usr/bin/env python3
"""A stand-in for the product service for the benchmarks: the catalogue finds nothing and
the identification nothing, each answer after LATENCY_MS, many requests at once as a web
service takes them. With CATALOGUE "titles" the catalogue finds a film for every movie
query and a series for every series query (each the query's own title, with an identifier
made from it), as it does for a folder of well-named releases. Writes the port it listens
on (127.0.0.1) to PORT_FILE.

usage: empty_service.py PORT_FILE [LATENCY_MS [CATALOGUE]]
"""
import http.server, json, socketserver, sys, time, urllib.parse, zlib

latency = int(sys.argv[2]) / 1000.0 if len(sys.argv) > 2 else 0.0
finds_titles = len(sys.argv) > 3 and sys.argv[3] == "titles"


def catalogue_answer(path):
    if not finds_titles:
        return b"[]"
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
    name = query.get("q", [""])[0]
    kind = {"m": "movie", "s": "series"}.get(query.get("t", [""])[0])
    if not name or not kind:
        return b"[]"
    title = {"id": zlib.crc32(name.lower().encode()) % 9000000 + 100000, "title": name.title(), "type": kind}
    return json.dumps([title]).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes. With Nagle's algorithm on, the body waits
    # for the client's acknowledgement of the head, which a client waiting for the rest
    # delays by some 40 ms: every answer on a kept-alive connection would then take that,
    # and the benchmark would time the fake. Web servers send at once (TCP_NODELAY).
    disable_nagle_algorithm = True

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if latency:
            time.sleep(latency)
        body = catalogue_answer(self.path) if "/db/item" in self.path else b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = answer

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, address):
        pass  # a program ended in the middle of its look-ups


server = Server(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
