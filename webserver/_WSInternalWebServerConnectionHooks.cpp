// The overridable hooks of a connection with their default behaviour: authentication,
// conditional responses, aborts and the access log.

#include "webserver/_WSInternalWebServer.h"
#include "webserver/_WSInternalWebServerConnection.h"
#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerLog.h"

#include <QUuid>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// One Digest nonce for the life of the process.
const QString& digestNonce() {
    // The function-local static is initialised at the first call, and C++ makes that safe when
    // connections on several workers get here together. A restarted process makes a new nonce, so
    // clients can come back with one from an earlier run.
    static const QString nonce = _WSInternalWebServerMD5HexDigest(QUuid::createUuid().toString());
    return nonce;
}

// The challenge names the scheme and realm the client has to answer with; a 401 without it would
// leave the client no way to authenticate.
_WSInternalWebServerResponsePtr unauthorized(const QString& challenge) {
    auto response = _WSInternalWebServerResponse::responseWithStatusCode(401);
    response->setValue(challenge, u"WWW-Authenticate"_s);
    return response;
}

QDateTime wholeSeconds(const QDateTime& date) {
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
}

} // namespace

bool _WSInternalWebServerConnection::open() {
    return true;
}

void _WSInternalWebServerConnection::didReadBytes(const char*, qsizetype) {}

void _WSInternalWebServerConnection::didWriteBytes(const char*, qsizetype) {}

QUrl _WSInternalWebServerConnection::rewriteRequestURL(const QUrl& url, const QString&,
                                                       const _WSInternalWebServerHeaderFields&) {
    return url;
}

// A null result lets the request go on to its handler. The Basic branch returns in every case, so
// Digest accounts are consulted only when no Basic accounts are set; with neither set, each
// request passes.
_WSInternalWebServerResponsePtr
_WSInternalWebServerConnection::preflightRequest(const _WSInternalWebServerRequestPtr& request) {
    const QString realm = m_server->authenticationRealm().value_or(QString());
    const std::optional<QString> authorization = request->headers().value(u"Authorization"_s);
    if (const auto basicAccounts = m_server->authenticationBasicAccounts()) {
        if (authorization && authorization->startsWith(u"Basic "_s)) {
            // Cuts off the six characters of "Basic " and compares the rest undecoded, so the
            // account list must hold credentials in the same encoded form as the header.
            const QString credentials = authorization->mid(6);
            for (const QString& account : *basicAccounts) {
                if (account == credentials)
                    return nullptr;
            }
        }
        // Reached alike for a missing header, another scheme and unknown credentials, so the
        // client cannot tell these apart.
        return unauthorized(u"Basic realm=\"%1\""_s.arg(realm));
    }
    if (const auto digestAccounts = m_server->authenticationDigestAccounts()) {
        bool stale = false;
        if (authorization && authorization->startsWith(u"Digest "_s)) {
            const auto parameter = [&](const QString& name) {
                return _WSInternalWebServerHeaderParameterValue(*authorization, name);
            };
            if (parameter(u"realm"_s) == realm) {
                const std::optional<QString> nonce = parameter(u"nonce"_s);
                // An absent nonce compares unequal to the string and so lands in the else branch,
                // where it is not counted as stale.
                if (nonce == digestNonce()) {
                    const std::optional<QString> user = parameter(u"username"_s);
                    const std::optional<QString> uri = parameter(u"uri"_s);
                    if (user && digestAccounts->contains(*user)) {
                        // The map supplies HA1 ready-made, so the password itself is not needed
                        // here. In Digest, HA1 covers user, realm and password, which ties each
                        // entry to the realm it was made for.
                        const QString ha1 = digestAccounts->value(*user);
                        const QString ha2 = _WSInternalWebServerMD5HexDigest(
                            u"%1:%2"_s.arg(request->method(), uri.value_or(QString())));
                        // The challenge below offers no "qop", so the client answers with the
                        // short form, MD5 of HA1:nonce:HA2. Offering "qop" would bring a client
                        // nonce and a counter into this hash, and both places would have to change
                        // together.
                        const QString expected =
                            _WSInternalWebServerMD5HexDigest(u"%1:%2:%3"_s.arg(ha1, digestNonce(), ha2));
                        if (parameter(u"response"_s) == expected)
                            return nullptr;
                    }
                } else if (nonce && !nonce->isEmpty()) {
                    // A nonce other than the current one, such as one from before a restart, says
                    // nothing about the password. The stale flag lets the client retry with the
                    // new nonce without asking the user again; a wrong password under the current
                    // nonce leaves it false.
                    stale = true;
                }
            }
        }
        return unauthorized(u"Digest realm=\"%1\", nonce=\"%2\"%3"_s.arg(
            realm, digestNonce(), stale ? u", stale=TRUE"_s : QString()));
    }
    return nullptr;
}

void _WSInternalWebServerConnection::processRequest(const _WSInternalWebServerRequestPtr& request,
                                                    _WSInternalWebServerCompletionBlock completion) {
    // Handler code may throw anything; both catch clauses log and stop it here, so that it does
    // not unwind into the queue's worker.
    try {
        m_handler->asyncProcessBlock()(request, std::move(completion));
    } catch (const std::exception& exception) {
        WS_LOG_EXCEPTION(QString::fromUtf8(exception.what()));
    } catch (...) {
        WS_LOG_EXCEPTION(u"Unknown exception"_s);
    }
}

_WSInternalWebServerResponsePtr
_WSInternalWebServerConnection::overrideResponse(const _WSInternalWebServerResponsePtr& response,
                                                 const _WSInternalWebServerRequestPtr& request) {
    // Only a 2xx answer can be replaced; redirects and errors pass through as the handler made
    // them.
    if (response->statusCode() < 200 || response->statusCode() >= 300)
        return response;
    const std::optional<QString>& noneMatch = request->ifNoneMatch();
    const std::optional<QDateTime> modifiedSince = request->ifModifiedSince();
    // HTTP dates carry whole seconds: compare the file's time at that precision.
    const std::optional<QDateTime> lastModified =
        response->lastModifiedDate() ? std::optional(wholeSeconds(*response->lastModifiedDate()))
                                     : std::nullopt;
    // Both dates must be present. A file changed at 12:00:05.700 is sent as 12:00:05; when the
    // client returns that value, the truncated times are equal and count as unchanged.
    const bool datesSayUnchanged = lastModified && modifiedSince && *lastModified <= *modifiedSince;
    // "*" matches by itself unless both dates are known, in which case they decide: with a file
    // newer than If-Modified-Since, "*" does not make it unchanged. An absent If-None-Match never
    // equals "*".
    const bool unchanged = (noneMatch == u"*"_s && (!lastModified || !modifiedSince || datesSayUnchanged)) ||
                           (response->eTag() && noneMatch && *response->eTag() == *noneMatch) ||
                           datesSayUnchanged;
    if (!unchanged)
        return response;
    const bool safe = request->method() == u"HEAD"_s || request->method() == u"GET"_s;
    auto replacement = _WSInternalWebServerResponse::responseWithStatusCode(safe ? 304 : 412);
    // The replacement starts as a fresh response, so the cache age, date and tag have to be copied
    // for the client to renew what it stored with its copy.
    replacement->setCacheControlMaxAge(response->cacheControlMaxAge());
    replacement->setLastModifiedDate(response->lastModifiedDate());
    replacement->setETag(response->eTag());
    return replacement;
}

// Stores the status first, so that close() logs it even if nothing can be sent.
void _WSInternalWebServerConnection::abortRequest(const _WSInternalWebServerRequestPtr&, int statusCode) {
    m_statusCode = statusCode;
    _WSInternalWebServerHTTPMessage::ResponseHead message(statusCode);
    message.setValue(u"Connection"_s, u"Close"_s);
    message.setValue(u"Server"_s, m_server->serverName());
    message.setValue(u"Date"_s, _WSInternalWebServerHTTPDateString(QDateTime::currentDateTimeUtc()));
    m_responseMessage = message;
    // The weak pointer yields nothing once no activity is left, and then no bytes go out. The send
    // may still be pending on return, and its outcome is ignored, so an override must not assume
    // the head has already left.
    if (const ActivityPtr activity = m_currentActivity.lock())
        (void)sendAll(activity, message.serialize(), [](bool) {});
}

void _WSInternalWebServerConnection::close() {
    if (!_WSInternalWebServerLogEnabled(kWSLogLevel_Verbose))
        return;
    const QString local = localAddressString();
    const QString remote = remoteAddressString();
    const QString counts =
        u"(%1 | %2)"_s.arg(QString::number(m_totalBytesRead), QString::number(m_totalBytesWritten));
    if (m_request) {
        // With m_virtualHEAD set, the log names HEAD whatever method the request object carries.
        const QString method = m_virtualHEAD ? u"HEAD"_s : m_request->method();
        // One arg() call fills all six places in a single pass, so a "%6" inside the path stays as
        // it is; chained calls could replace it. This form takes strings only, hence
        // QString::number().
        _WSInternalWebServerLog(kWSLogLevel_Verbose,
                                u"[%1] %2 %3 \"%4 %5\" %6"_s.arg(local, remote, QString::number(m_statusCode),
                                                                 method, m_request->path(), counts));
    } else {
        _WSInternalWebServerLog(kWSLogLevel_Verbose,
                                u"[%1] %2 %3 \"(invalid request)\" %4"_s.arg(
                                    local, remote, QString::number(m_statusCode), counts));
    }
}
