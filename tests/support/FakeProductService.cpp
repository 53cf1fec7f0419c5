/*
 * Answers HTTP requests from tables that a test fills through the setters, and keeps what clients
 * change, such as accounts, plays and subscriptions, so that later replies show it. respond()
 * takes a request through the scripted failures, then the paths free of a token, then the token
 * check, and last route(), which picks a handler by path and method. One mutex guards the tables;
 * the handlers behind route() run with it held and must not lock it again. Configuration and
 * report bodies pass through openEnvelope() and sealEnvelope(), which share aes() and xorWith().
 */
#include "tests/support/FakeProductService.h"

#include "platform/foundation/Json.h"

#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

using namespace Qt::StringLiterals;

namespace qvtest {

namespace {

using Response = ScriptedHttpServer::Response;

Response json(const QVariant& value, int status = 200) {
    return Response::withBody(platform::Json::write(value), "application/json", status);
}

Response refusal(int status, const QString& message) {
    return json(QVariantMap{{u"error"_s, QVariantMap{{u"message"_s, message}}}}, status);
}

// Cuts at the first "?" and decodes percent escapes in names and values. A target without "?"
// gives an empty map, and a repeated name keeps its last value, since insert() replaces.
QVariantMap queryOf(const QByteArray& target) {
    QVariantMap map;
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return map;
    const QUrlQuery query(QString::fromUtf8(target.mid(mark + 1)));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        map.insert(key, value);
    return map;
}

// The envelope, written here from its description alone: mode, 64-byte mask,
// masked parts with big-endian lengths, AES-128-CBC under a digest-derived key.
QByteArray digest(const QByteArray& data) {
    // SHA256() writes its 32 bytes straight into this buffer, so it must have that size
    // beforehand.
    QByteArray out(32, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Repeats b along a: five bytes against two use b's indexes 0, 1, 0, 1, 0. A second pass with the
// same b restores a, so sealing and opening share this function. An empty b leaves a as it was,
// and testing for it first keeps the modulo from dividing by zero.
QByteArray xorWith(QByteArray a, const QByteArray& b) {
    for (qsizetype i = 0; !b.isEmpty() && i < a.size(); ++i)
        a[i] = char(a[i] ^ b[i % b.size()]);
    return a;
}

std::optional<QByteArray> aes(bool encrypt, const QByteArray& in, quint8 mode, const QByteArray& p1,
                              const QByteArray& p2) {
    // Both directions must derive the same key and vector from mode, p1 and p2. Only the two low
    // bits of the mode count, so mode 6 takes case 2.
    QByteArray k, v;
    switch (mode & 3) {
    case 0: k = digest(digest(p1) + p2); v = xorWith(digest(p1), p2); break;
    case 1: k = digest(digest(p2) + p1); v = xorWith(p1, digest(p2)); break;
    case 2: k = digest(p1 + digest(p2)); v = xorWith(digest(p1), p2); break;
    default: k = digest(p2 + digest(p1)); v = xorWith(p1, digest(p2)); break;
    }
    // The key is the first 16 of the digest's 32 bytes. In cases 1 and 3 the vector is only as
    // long as p1, so a p1 of 5 bytes fills 5 bytes and leaves 11 at zero; min() keeps the copy
    // from reading past its end.
    unsigned char key[16] = {}, iv[16] = {};
    memcpy(key, k.constData(), 16);
    memcpy(iv, v.constData(), size_t(std::min<qsizetype>(16, v.size())));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Encryption pads by 1 to 16 bytes, so 20 bytes in give 32 out and 32 bytes give 48. The spare
    // 32 bytes cover that, and the excess is cut off below.
    QByteArray out(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The chain stops at the first step that fails. When decrypting, an incomplete last block or
    // wrong padding shows only in the final step, which is why its result decides too.
    const bool ok = EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, key, iv, encrypt) == 1 &&
                    EVP_CipherUpdate(context, o, &n1, reinterpret_cast<const unsigned char*>(in.constData()),
                                     int(in.size())) == 1 &&
                    EVP_CipherFinal_ex(context, o + n1, &n2) == 1;
    // Freed before the result is looked at, so that both returns release the context.
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    out.truncate(n1 + n2);
    return out;
}

// The caller must have checked that four bytes exist at this offset. Reading them as unsigned
// matters, since a signed byte of 0x80 or more would spread its sign into the higher bits. The
// bytes 0, 0, 1, 2 give 258.
quint32 bigEndianAt(const QByteArray& data, qsizetype at) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.constData() + at);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// Inverse of bigEndianAt(): each cast keeps the low eight bits of the shifted value, so 258
// becomes 0, 0, 1, 2.
QByteArray bigEndian(quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// The identity of a play within a token's history. A missing field leaves its piece empty, so an
// event with only "imdb" set to "tt1" gets the key "tt1//".
QString historyKey(const QVariantMap& event) {
    return u"%1/%2/%3"_s.arg(event.value(u"imdb"_s).toString(), event.value(u"season"_s).toString(),
                             event.value(u"episode"_s).toString());
}

} // namespace

FakeProductService::FakeProductService() {
    // The lambda holds a bare `this`, so it must not outlive the object; the destructor takes it
    // out again.
    m_server.setResponder([this](const Request& request) { return respond(request); });
}

FakeProductService::~FakeProductService() {
    m_server.setResponder(nullptr);
}

QUrl FakeProductService::baseURL() const {
    return m_server.url(u"/api/v1"_s);
}

// Takes the path without its prefix, as in "/info", and compares it whole. Image files are served
// outside "/api/v1" and so cannot be found through this method.
QList<ScriptedHttpServer::Request> FakeProductService::requestsTo(const QString& path) const {
    QList<Request> found;
    for (const Request& request : m_server.requests()) {
        if (QString::fromUtf8(request.path()) == u"/api/v1"_s + path)
            found.append(request);
    }
    return found;
}

void FakeProductService::addAccount(const QString& username, const QString& password, const QString& email) {
    std::lock_guard lock(m_mutex);
    // The values follow the member order of Account, with the email before the password and an
    // empty image last. Use a name once: token and cookie are built from it, and
    // accountWithToken() returns the first match.
    m_accounts.append({username, email, password, u"token-"_s + username, u"cookie-"_s + username, {}});
}

// This clock moves only when a test sets it. sync() stamps incoming plays with it and returns it
// as the timestamp.
void FakeProductService::setClock(double seconds) {
    std::lock_guard lock(m_mutex);
    m_clock = seconds;
}

// Replaces the whole record, including seasons added by airEpisode() and the subscriber count kept
// by subscribe().
void FakeProductService::setTitle(const QString& imdbID, const QVariantMap& record) {
    std::lock_guard lock(m_mutex);
    m_titles.insert(imdbID, record);
}

void FakeProductService::identifyByName(const QString& filename, const QVariantMap& record) {
    std::lock_guard lock(m_mutex);
    m_byName.insert(filename, record);
}

// Size and hash form one key, so a file is found only when both agree.
void FakeProductService::identifyByHash(quint64 size, quint64 hash, const QVariantMap& record) {
    std::lock_guard lock(m_mutex);
    m_byHash.insert({size, hash}, record);
}

void FakeProductService::setEpisodes(const QString& filename, qint64 season, const QVariantList& episodes) {
    std::lock_guard lock(m_mutex);
    // Stored in the shape in which identify() sends it, an object with "season" and "episodes".
    m_episodes.insert(filename, {{u"season"_s, season}, {u"episodes"_s, episodes}});
}

void FakeProductService::setConfigReply(const QVariantMap& object) {
    std::lock_guard lock(m_mutex);
    m_config = object;
}

void FakeProductService::setRawConfigReply(const QByteArray& plain) {
    std::lock_guard lock(m_mutex);
    // config() prefers m_config whenever it is set, so it has to be cleared for the raw bytes to
    // be used. A later setConfigReply() takes over again.
    m_config.reset();
    m_rawConfig = plain;
}

// Replaces an earlier failure of the same path together with its remaining count. API paths are
// given without "/api/v1", image files with their full "/files/" path; delays and holds use the
// same form.
void FakeProductService::failPath(const QString& path, Failure failure) {
    std::lock_guard lock(m_mutex);
    m_failures.insert(path, failure);
}

// Applies to answers from the normal handlers. A scripted failure carries its own delay, and the
// refusal of an unknown token is sent without one.
void FakeProductService::delayPath(const QString& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_delays.insert(path, delay);
}

void FakeProductService::holdPath(const QString& path, std::shared_ptr<std::atomic_bool> released) {
    std::lock_guard lock(m_mutex);
    m_holds.insert(path, std::move(released));
}

// Copies the shared flag into the response, so setting one flag releases each answer of the path
// that is waiting on it. The entry stays in the table, and later answers get the same flag,
// already set.
void FakeProductService::holdIfAsked(const QString& path, Response& response) const {
    const auto held = m_holds.constFind(path);
    if (held == m_holds.cend())
        return;
    response.bytesPerSecond = 20;
    response.pauseBodyAfter = 0;
    response.paceLifted = *held;
}

// Delays and holds are separate tables and stay in force.
void FakeProductService::clearFailures() {
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

void FakeProductService::setTVSources(const QByteArray& document) {
    std::lock_guard lock(m_mutex);
    m_tvSources = document;
}

// Returns a copy made under the lock, so a test can walk it while the server goes on storing
// plays. An unknown token gives an empty map.
QMap<QString, QVariantMap> FakeProductService::history(const QString& token) const {
    std::lock_guard lock(m_mutex);
    return m_history.value(token);
}

void FakeProductService::setImageList(const QString& imdbID, const QByteArray& document) {
    std::lock_guard lock(m_mutex);
    m_imageLists.insert(imdbID, document);
}

void FakeProductService::setCatalogueResults(const QString& query, const QByteArray& document) {
    std::lock_guard lock(m_mutex);
    // Lower-cased here and again when a request is looked up; both sides must do the same or
    // mixed-case queries would miss.
    m_catalogue.insert(query.toLower(), document);
}

void FakeProductService::setImageFile(const QString& name, const QByteArray& bytes) {
    std::lock_guard lock(m_mutex);
    m_imageFiles.insert(name, bytes);
}

QUrl FakeProductService::imageFileURL(const QString& name) const {
    // The name is filled in last, so a percent sign and digit inside it cannot be taken for a
    // placeholder.
    return QUrl(u"http://127.0.0.1:%1/files/%2"_s.arg(m_server.port()).arg(name));
}

// The paths that need no access token: the live-TV sources, image lists and image files.
std::optional<Response> FakeProductService::respondWithoutToken(const QString& fullPath, const Request& request) {
    if (request.method != "GET")
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (fullPath.startsWith(u"/files/"_s)) {
        // "/files/" has seven characters, so "/files/a.png" looks up "a.png".
        const auto found = m_imageFiles.constFind(fullPath.mid(7));
        return found != m_imageFiles.cend() ? Response::withBody(*found, "image/png")
                                            : Response::withBody("", "text/plain", 404);
    }
    if (fullPath == u"/api/v1/tv/sources"_s)
        return m_tvSources ? Response::withBody(*m_tvSources) : refusal(404, u"Not found."_s);
    // A search without a stored answer still succeeds, with an empty list instead of a 404.
    if (fullPath == u"/api/v1/db/item/"_s)
        return Response::withBody(m_catalogue.value(queryOf(request.target).value(u"q"_s).toString().toLower(), "[]"));
    if (fullPath == u"/api/v1/images"_s) {
        const auto found = m_imageLists.constFind(queryOf(request.target).value(u"i"_s).toString());
        return found != m_imageLists.cend() ? Response::withBody(*found) : refusal(404, u"Not found."_s);
    }
    return std::nullopt;
}

// Runs on the server's thread. The helpers called before the token check take the non-recursive
// mutex for themselves, so it is locked here only after they have returned.
std::optional<Response> FakeProductService::respond(const Request& request) {
    const QString fullPath = QString::fromUtf8(request.path());
    // Cutting seven characters keeps the slash: "/api/v1/info" becomes "/info", while
    // "/files/a.png" stays whole. This is the form in which failures, delays and holds are stored.
    const QString scripted = fullPath.startsWith(u"/api/v1/"_s) ? fullPath.mid(7) : fullPath;
    // Comes before the token check, so a scripted failure also reaches requests with a wrong token
    // and paths that need none.
    if (auto failure = scriptedFailure(scripted))
        return failure;
    if (auto answer = respondWithoutToken(fullPath, request)) {
        std::lock_guard lock(m_mutex);
        answer->delay = m_delays.value(scripted, std::chrono::milliseconds(0));
        holdIfAsked(scripted, *answer);
        return answer;
    }
    if (!fullPath.startsWith(u"/api/v1/"_s))
        return Response::withBody("{}", "application/json", 404);
    const QString path = fullPath.mid(7);
    const QVariantMap query = queryOf(request.target);
    QVariantMap parameters = query;
    // Form fields join the query parameters and win over those of the same name, so a POST may
    // carry its token in the body. For other methods the token has to be in the query.
    if (request.method == "POST") {
        for (const auto& [key, value] : QUrlQuery(QString::fromUtf8(request.body)).queryItems(QUrl::FullyDecoded))
            parameters.insert(key, value);
    }
    const QString token = parameters.value(u"access_token"_s).toString();
    // Held until the response is finished, covering the account look-up, the handler and the delay
    // and hold tables.
    std::lock_guard lock(m_mutex);
    // The default token passes here but belongs to no account, because account tokens begin with
    // "token-". Handlers that need a user therefore refuse it with 403, while an unknown token
    // gets 401.
    if (token != QLatin1StringView(DefaultToken) && !accountWithToken(token))
        return refusal(401, u"Invalid access token."_s);
    Response response = route(path, request, parameters);
    response.delay = m_delays.value(path, std::chrono::milliseconds(0));
    holdIfAsked(path, response);
    return response;
}

// Returns nothing when the path has no failure left, which lets the request go on to its normal
// answer.
std::optional<Response> FakeProductService::scriptedFailure(const QString& path) {
    std::lock_guard lock(m_mutex);
    auto found = m_failures.find(path);
    if (found == m_failures.end() || found->times == 0)
        return std::nullopt;
    // Counts down in the stored entry. With times at 2, two requests fail and the third finds 0
    // and passes; a negative count is left alone and fails without end.
    if (found->times > 0)
        --found->times;
    Response response;
    response.status = found->status;
    // A positive bodySize wins over the given body and is filled with spaces, so a test can ask
    // for a large reply without building it.
    response.body = found->bodySize > 0 ? QByteArray(found->bodySize, ' ') : found->body;
    response.headers.append(ScriptedHttpServer::Header("Content-Type", "application/json"));
    response.delay = found->delay;
    response.closeWithoutAnswer = found->close;
    return response;
}

// Needs m_mutex held and a token that respond() has accepted. Path and method must both match, so
// a known path with another method ends in the 404 below.
FakeProductService::Response FakeProductService::route(const QString& path, const Request& request,
                                                       const QVariantMap& query) {
    const QString token = query.value(u"access_token"_s).toString();
    if (path == u"/sign-in"_s && request.method == "GET")
        return signIn(query);
    if (path == u"/sign-up"_s && request.method == "GET")
        return signUp(query);
    if (path == u"/user/image/set"_s && request.method == "PUT")
        return setImage(token);
    if (path == u"/sync"_s && request.method == "PUT")
        return sync(token, request.body);
    if (path == u"/info"_s && request.method == "GET")
        return info(query);
    if (path == u"/identify"_s && request.method == "PUT")
        return identify(request.body);
    if (path == u"/config"_s && request.method == "PUT")
        return config(request.body);
    if ((path == u"/subscribe"_s || path == u"/unsubscribe"_s) && request.method == "POST")
        return subscribe(token, query, path == u"/subscribe"_s);
    if (path == u"/subscriptions"_s && request.method == "GET")
        return subscriptionList(token);
    if (path == u"/report"_s && request.method == "PUT")
        return report(request.body);
    return refusal(404, u"Not found."_s);
}

// Takes no lock and relies on the caller's. The result is a copy: changing it does not alter the
// stored account, which is why setImage() walks the list itself.
std::optional<FakeProductService::Account> FakeProductService::accountWithToken(const QString& token) const {
    for (const Account& account : m_accounts) {
        if (account.token == token)
            return account;
    }
    return std::nullopt;
}

QVariantMap FakeProductService::userObject(const Account& account) {
    QVariantMap user{{u"username"_s, account.username},
                     {u"email"_s, account.email},
                     {u"access_token"_s, account.token}};
    // A user without a picture gets no "image" key at all, rather than an empty one.
    if (!account.image.isEmpty())
        user.insert(u"image"_s, account.image);
    return user;
}

// Accepts either a matching name and password or the cookie, which is read from the query
// parameters and not from a Cookie header. The reply hands out the account's token for later
// requests.
FakeProductService::Response FakeProductService::signIn(const QVariantMap& query) {
    for (const Account& account : m_accounts) {
        const bool byPassword = query.value(u"username"_s) == account.username &&
                                query.value(u"password"_s) == account.password;
        const bool byCookie = query.contains(u"cookie"_s) && query.value(u"cookie"_s) == account.cookie;
        if (byPassword || byCookie) {
            Response response = json(userObject(account));
            response.headers.append(
                ScriptedHttpServer::Header("Set-Cookie", "user=" + account.cookie.toUtf8() + "; Path=/; HttpOnly"));
            return response;
        }
    }
    return refusal(401, u"Wrong user name or password."_s);
}

// Refuses an empty name with 400 and a taken one with 409. On success the new user is signed in at
// once, as the reply carries the token and the cookie.
FakeProductService::Response FakeProductService::signUp(const QVariantMap& query) {
    const QString username = query.value(u"username"_s).toString();
    if (username.isEmpty())
        return refusal(400, u"A user name is required."_s);
    for (const Account& account : m_accounts) {
        if (account.username == username)
            return refusal(409, u"This user name is taken."_s);
    }
    // Token and cookie must be built as in addAccount(), so tests can predict them for either kind
    // of account.
    const Account account{username, query.value(u"email"_s).toString(), query.value(u"password"_s).toString(),
                          u"token-"_s + username, u"cookie-"_s + username, {}};
    m_accounts.append(account);
    Response response = json(userObject(account));
    response.headers.append(ScriptedHttpServer::Header("Set-Cookie", "user=" + account.cookie.toUtf8() + "; Path=/"));
    return response;
}

// The uploaded data is not looked at; the address is made from the user name alone. The loop goes
// by reference so that the change stays in m_accounts and shows in later sign-ins.
FakeProductService::Response FakeProductService::setImage(const QString& token) {
    for (Account& account : m_accounts) {
        if (account.token == token) {
            account.image = u"http://127.0.0.1/images/%1.png"_s.arg(account.username);
            return json(userObject(account));
        }
    }
    return refusal(403, u"Sign in first."_s);
}

FakeProductService::Response FakeProductService::sync(const QString& token, const QByteArray& body) {
    if (!accountWithToken(token))
        return refusal(403, u"Sign in first."_s);
    const auto parsed = platform::Json::parse(body);
    // Valid JSON that is not an object, such as a list, is refused as well.
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return refusal(400, u"Malformed body."_s);
    const QVariantMap request = parsed->toMap();
    const double since = request.value(u"since"_s).toDouble();
    // Both maps get the same keys, one holding the event and the other its server time.
    // Subscripting creates them on a token's first sync.
    auto& events = m_history[token];
    auto& stamps = m_historyStamps[token];
    // New plays are stored before the changes are collected, so a client may get its own plays
    // back. A play with a known key replaces the old one and gets a fresh stamp.
    for (const QVariant& play : request.value(u"plays"_s).toList()) {
        const QVariantMap event = play.toMap();
        events.insert(historyKey(event), event);
        stamps.insert(historyKey(event), m_clock);
    }
    QVariantList changed;
    for (auto it = events.cbegin(); it != events.cend(); ++it) {
        // Strictly later: at clock 1000 a play sent with since 0 is stamped 1000 and returned with
        // timestamp 1000. A next sync with since 1000 leaves it out. A missing "since" reads as 0,
        // which returns the plays stamped above zero.
        if (stamps.value(it.key()) > since)
            changed.append(it.value());
    }
    return json(QVariantMap{{u"plays"_s, changed}, {u"timestamp"_s, m_clock}});
}

FakeProductService::Response FakeProductService::info(const QVariantMap& query) {
    const auto found = m_titles.constFind(query.value(u"i"_s).toString());
    if (found == m_titles.cend())
        return refusal(404, u"Title not found."_s);
    return json(*found);
}

// Results are keyed by file name, and a file that matches nothing is simply left out. Episodes are
// looked up on their own, so a file can have them without being identified.
FakeProductService::Response FakeProductService::identify(const QByteArray& body) {
    const auto parsed = platform::Json::parse(body);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return refusal(400, u"Malformed body."_s);
    QVariantMap identified, episodes;
    for (const QVariant& entry : parsed->toMap().value(u"files"_s).toList()) {
        const QVariantMap file = entry.toMap();
        const QString name = file.value(u"filename"_s).toString();
        const QPair<quint64, quint64> key{file.value(u"size"_s).toULongLong(),
                                          file.value(u"movie_hash"_s).toULongLong()};
        // The name goes first and the hash is only a fallback. The check for "movie_hash" is
        // needed because a missing value converts to 0 and could match an entry stored with hash
        // 0.
        if (m_byName.contains(name))
            identified.insert(name, m_byName.value(name));
        else if (file.contains(u"movie_hash"_s) && m_byHash.contains(key))
            identified.insert(name, m_byHash.value(key));
        if (m_episodes.contains(name))
            episodes.insert(name, m_episodes.value(name));
    }
    return json(QVariantMap{{u"identified"_s, identified}, {u"episodes"_s, episodes}});
}

// The request must open, parse and contain "id". JSON that is not an object turns into an empty
// map and fails the same test.
FakeProductService::Response FakeProductService::config(const QByteArray& body) {
    const auto plain = openEnvelope(body);
    const auto parsed = plain ? platform::Json::parse(*plain) : std::nullopt;
    if (!parsed || !parsed->toMap().contains(u"id"_s))
        return refusal(400, u"Malformed configuration request."_s);
    // Raw bytes are sealed like a normal reply, so the client can open the envelope and meets the
    // odd content only afterwards.
    const QByteArray reply = m_config ? platform::Json::write(*m_config) : m_rawConfig;
    return Response::withBody(sealEnvelope(reply), "application/octet-stream");
}

// An identifier without a record gets a new one that holds only seasons. Episode numbers are not
// compared, so adding the same number twice gives two entries.
void FakeProductService::airEpisode(const QString& imdbID, qint64 season, qint64 episode, const QString& released) {
    std::lock_guard lock(m_mutex);
    QVariantMap record = m_titles.value(imdbID);
    QVariantList seasons = record.value(u"seasons"_s).toList();
    qsizetype at = 0;
    while (at < seasons.size() && seasons[at].toMap().value(u"number"_s).toLongLong() != season)
        ++at;
    // The search ended without a match, so at equals the old size. With two seasons present it is
    // 2, which is the index of the one appended here.
    if (at == seasons.size())
        seasons.append(QVariantMap{{u"number"_s, season}, {u"episodes"_s, QVariantList()}});
    QVariantMap seasonObject = seasons[at].toMap();
    QVariantList episodes = seasonObject.value(u"episodes"_s).toList();
    episodes.append(QVariantMap{{u"number"_s, episode},
                                {u"title"_s, u"Episode %1"_s.arg(episode)},
                                {u"released"_s, released}});
    // Values taken out of a QVariant are copies, so each level has to be written back: episodes
    // into the season, the season into the list, the list into the record, and the record into
    // m_titles.
    seasonObject.insert(u"episodes"_s, episodes);
    seasons[at] = seasonObject;
    record.insert(u"seasons"_s, seasons);
    m_titles.insert(imdbID, record);
}

QStringList FakeProductService::subscriptions(const QString& token) const {
    std::lock_guard lock(m_mutex);
    return m_subscriptions.value(token);
}

// Replaces the list only; the subscriber counts in the title records stay as they are, and the
// identifiers need no record.
void FakeProductService::setSubscriptions(const QString& token, const QStringList& imdbIDs) {
    std::lock_guard lock(m_mutex);
    m_subscriptions.insert(token, imdbIDs);
}

void FakeProductService::setSuggestions(const QVariant& sites) {
    std::lock_guard lock(m_mutex);
    m_suggestions = sites;
}

QList<QVariantMap> FakeProductService::reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

// The record comes back with its subscriber count after the change.
FakeProductService::Response FakeProductService::subscribe(const QString& token, const QVariantMap& parameters,
                                                           bool subscribed) {
    if (!accountWithToken(token))
        return refusal(403, u"Sign in first."_s);
    const QString imdbID = parameters.value(u"i"_s).toString();
    const auto found = m_titles.find(imdbID);
    if (found == m_titles.end())
        return refusal(404, u"Title not found."_s);
    QStringList& list = m_subscriptions[token];
    // Read before the list changes, because the count below depends on the state before the
    // request.
    const bool had = list.contains(imdbID);
    if (subscribed && !had)
        list.append(imdbID);
    else if (!subscribed)
        list.removeAll(imdbID);
    // Only a real change counts. From 5, subscribing gives 6, repeating it leaves 6, and
    // unsubscribing returns to 5. A record without a count starts from 0.
    if (subscribed != had)
        found->insert(u"subscriptions"_s, found->value(u"subscriptions"_s).toLongLong() + (subscribed ? 1 : -1));
    return json(*found);
}

FakeProductService::Response FakeProductService::subscriptionList(const QString& token) {
    if (!accountWithToken(token))
        return refusal(403, u"Sign in first."_s);
    QVariantList records;
    // Records are read from m_titles at the time of the request, so episodes aired since then show
    // up. An identifier without a record still appears, as an object with only its "imdb_id".
    for (const QString& imdbID : m_subscriptions.value(token))
        records.append(m_titles.value(imdbID, QVariantMap{{u"imdb_id"_s, imdbID}}));
    return json(QVariantMap{{u"subscriptions"_s, records}});
}

// The opened report is kept for reports() whatever its kind. The reply is a sealed object, empty
// unless "k" is "sg".
FakeProductService::Response FakeProductService::report(const QByteArray& body) {
    const auto plain = openEnvelope(body);
    const auto parsed = plain ? platform::Json::parse(*plain) : std::nullopt;
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return refusal(400, u"Malformed report."_s);
    const QVariantMap report = parsed->toMap();
    m_reports.append(report);
    QVariantMap reply;
    if (report.value(u"k"_s) == u"sg"_s)
        reply.insert(u"s"_s, m_suggestions);
    return Response::withBody(sealEnvelope(platform::Json::write(reply)), "application/octet-stream");
}

// Gives nothing for an envelope that is cut short or does not decrypt. With parts of 10 and 20
// bytes, the first starts at 69, the second length at 79, the second part at 83 and the ciphertext
// at 103.
std::optional<QByteArray> FakeProductService::openEnvelope(const QByteArray& envelope) {
    // One mode byte, 64 mask bytes and a 4-byte length make 69, the least needed to read the first
    // length.
    if (envelope.size() < 69)
        return std::nullopt;
    const QByteArray mask = envelope.mid(1, 64);
    // Held in 64 bits so that a length near the 32-bit limit cannot wrap around in the sums below
    // and slip past the checks.
    const quint64 l1 = bigEndianAt(envelope, 65);
    // The extra 4 make sure that the second length field can be read.
    if (69 + l1 + 4 > quint64(envelope.size()))
        return std::nullopt;
    const quint64 l2 = bigEndianAt(envelope, qsizetype(69 + l1));
    if (73 + l1 + l2 > quint64(envelope.size()))
        return std::nullopt;
    // Each part is unmasked from the start of the mask; the second does not continue where the
    // first stopped.
    const QByteArray p1 = xorWith(envelope.mid(69, qsizetype(l1)), mask);
    const QByteArray p2 = xorWith(envelope.mid(qsizetype(73 + l1), qsizetype(l2)), mask);
    return aes(false, envelope.mid(qsizetype(73 + l1 + l2)), quint8(envelope[0]), p1, p2);
}

// Mode, parts and mask are drawn anew on each call, so tests should compare opened contents and
// not sealed bytes.
QByteArray FakeProductService::sealEnvelope(const QByteArray& body) {
    unsigned char draws[3];
    RAND_bytes(draws, 3);
    // Clears the top bit, giving 0 to 127. The two low bits select the key derivation in aes(), so
    // repeated calls go through the different cases.
    const quint8 mode = draws[0] & 127;
    // One random byte sets each length, from 0 to 255, so an empty part can occur and a part
    // longer than 64 bytes repeats the mask.
    QByteArray p1(draws[1], '\0'), p2(draws[2], '\0'), mask(64, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(p1.data()), int(p1.size()));
    RAND_bytes(reinterpret_cast<unsigned char*>(p2.data()), int(p2.size()));
    RAND_bytes(reinterpret_cast<unsigned char*>(mask.data()), 64);
    const QByteArray ciphertext = aes(true, body, mode, p1, p2).value_or(QByteArray());
    return char(mode) + mask + bigEndian(quint32(p1.size())) + xorWith(p1, mask) + bigEndian(quint32(p2.size())) +
           xorWith(p2, mask) + ciphertext;
}

} // namespace qvtest
