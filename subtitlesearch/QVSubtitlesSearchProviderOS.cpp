/*
 * Talks XML-RPC to the subtitles service and turns its loosely typed replies into result records.
 * performSearchWithLanguages first has ensureSignWithCompletion find or fetch a token, then sends
 * the query through startRequest and hands the reply to resultsWithObjects. The hash search runs
 * to its end before the catalogue search starts, and the two lists are joined. The mutex guards
 * the key, the token with its start time and the running requests, while the semaphore admits one
 * sign-in at a time. Work in flight holds a shared pointer to the provider, so the provider itself
 * must be owned by one.
 */
#include "subtitlesearch/QVSubtitlesSearchProviderOS.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "subtitles/QVSubtitles.h"
#include "subtitlesearch/QVXMLRPCRequest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Two-letter codes (and "pt_BR") to the service's codes.
const QHash<QString, QString>& languageTable() {
    // Built on first use, which the language makes thread-safe, and only read afterwards. Each
    // service code stands here once; the reverse lookup relies on that, because a hash has no
    // fixed order and a second match could win on another run.
    static const QHash<QString, QString> table{
        {u"af"_s, u"afr"_s}, {u"sq"_s, u"alb"_s}, {u"ar"_s, u"ara"_s}, {u"hy"_s, u"arm"_s}, {u"eu"_s, u"baq"_s},
        {u"be"_s, u"bel"_s}, {u"bn"_s, u"ben"_s}, {u"bs"_s, u"bos"_s}, {u"br"_s, u"bre"_s}, {u"bg"_s, u"bul"_s},
        {u"my"_s, u"bur"_s}, {u"ca"_s, u"cat"_s}, {u"zh"_s, u"chi"_s}, {u"cs"_s, u"cze"_s}, {u"da"_s, u"dan"_s},
        {u"nl"_s, u"dut"_s}, {u"en"_s, u"eng"_s}, {u"eo"_s, u"epo"_s}, {u"et"_s, u"est"_s}, {u"fi"_s, u"fin"_s},
        {u"fr"_s, u"fre"_s}, {u"ka"_s, u"geo"_s}, {u"de"_s, u"ger"_s}, {u"gl"_s, u"glg"_s}, {u"el"_s, u"ell"_s},
        {u"he"_s, u"heb"_s}, {u"hi"_s, u"hin"_s}, {u"hr"_s, u"hrv"_s}, {u"hu"_s, u"hun"_s}, {u"is"_s, u"ice"_s},
        {u"id"_s, u"ind"_s}, {u"it"_s, u"ita"_s}, {u"ja"_s, u"jpn"_s}, {u"kk"_s, u"kaz"_s}, {u"km"_s, u"khm"_s},
        {u"ko"_s, u"kor"_s}, {u"lv"_s, u"lav"_s}, {u"lt"_s, u"lit"_s}, {u"lb"_s, u"ltz"_s}, {u"mk"_s, u"mac"_s},
        {u"ml"_s, u"mal"_s}, {u"ms"_s, u"may"_s}, {u"mn"_s, u"mon"_s}, {u"no"_s, u"nor"_s}, {u"oc"_s, u"oci"_s},
        {u"fa"_s, u"per"_s}, {u"pl"_s, u"pol"_s}, {u"pt"_s, u"por"_s}, {u"ru"_s, u"rus"_s}, {u"sr"_s, u"scc"_s},
        {u"si"_s, u"sin"_s}, {u"sk"_s, u"slo"_s}, {u"sl"_s, u"slv"_s}, {u"es"_s, u"spa"_s}, {u"sw"_s, u"swa"_s},
        {u"sv"_s, u"swe"_s}, {u"ta"_s, u"tam"_s}, {u"te"_s, u"tel"_s}, {u"tl"_s, u"tgl"_s}, {u"th"_s, u"tha"_s},
        {u"tr"_s, u"tur"_s}, {u"uk"_s, u"ukr"_s}, {u"ur"_s, u"urd"_s}, {u"vi"_s, u"vie"_s}, {u"ro"_s, u"rum"_s},
        {u"pt_BR"_s, u"pob"_s},
    };
    return table;
}

// A missing member or one of another type gives an empty string, not a converted one, so callers
// need only test for empty.
QString stringMember(const QVariantMap& row, const QString& key) {
    const QVariant value = row.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The leading integer of a text, as the service's numbers come as strings.
std::optional<qint64> leadingInteger(const QString& text) {
    const QString trimmed = text.trimmed();
    // The scan takes one optional sign and the digits after it and ignores the rest: " 12 min"
    // gives 12 and "-3x" gives -3.
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed.at(end) == u'-' || trimmed.at(end) == u'+'))
        ++end;
    // isDigit also accepts digits of other scripts; the bound on the code keeps the scan to 0 to
    // 9.
    while (end < trimmed.size() && trimmed.at(end).isDigit() && trimmed.at(end).unicode() < 128)
        ++end;
    bool ok = false;
    const qint64 value = trimmed.left(end).toLongLong(&ok);
    if (ok)
        return value;
    // No digits reads 0; too many saturates.
    if (end == 0 || (end == 1 && !trimmed.at(0).isDigit()))
        return 0;
    // There were digits but they did not fit 64 bits: twenty nines give the largest value, and the
    // same with a minus the smallest.
    return trimmed.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

// "A number or a string" answers an integer value; other kinds do not.
std::optional<qint64> integerMember(const QVariantMap& row, const QString& key) {
    // A missing member is an invalid variant and ends in the default case, so the caller can keep
    // its own default. A text without digits is different: it counts as 0.
    const QVariant value = row.value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return leadingInteger(value.toString());
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        // Converting NaN or an infinity to an integer is undefined, so neither counts as a number
        // here.
        if (!std::isfinite(number))
            return std::nullopt;
        // The limits lie just inside the 64-bit range, so the cast cannot overflow. It cuts off
        // the fraction: 2.7 gives 2.
        return qint64(std::clamp(number, -9.2e18, 9.2e18));
    }
    default:
        return std::nullopt;
    }
}

bool isWebLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

// Turns one row into a result, or nothing when the row is not exactly "srt", has a language
// missing from the table, or has no web link. The other members are optional and leave the
// record's defaults in place.
std::optional<QVSubtitlesSearchResultPtr> resultWithRow(const QVariantMap& row) {
    if (stringMember(row, u"SubFormat"_s) != u"srt")
        return std::nullopt;
    const QString language = QVSubtitlesSearchProviderOS::isoLanguageWithOSLanguage(stringMember(row, u"SubLanguageID"_s));
    if (language.isEmpty())
        return std::nullopt;
    const QString link = stringMember(row, u"SubDownloadLink"_s);
    // Only web links: a file or device URL from a reply must never be read as subtitles.
    const QUrl url(link);
    if (link.isEmpty() || !isWebLink(url))
        return std::nullopt;
    auto result = std::make_shared<QVSubtitlesSearchResult>();
    result->URL = url;
    result->filename = stringMember(row, u"SubFileName"_s).trimmed();
    result->videoFilename = stringMember(row, u"MovieReleaseName"_s).trimmed();
    result->language = language;
    result->format = QVSubtitlesFormatSRT;
    // The series identifier wins over the movie's, and only a series row gets a season and an
    // episode. With "0" as the parent this string comes back empty, so the row is treated as a
    // movie and both numbers stay at -1.
    const QString series = QVSubtitlesSearchProviderOS::imdbIDStringWithString(stringMember(row, u"SeriesIMDBParent"_s));
    if (!series.isEmpty()) {
        result->imdbID = series;
        if (const std::optional<qint64> season = integerMember(row, u"SeriesSeason"_s))
            result->season = *season;
        if (const std::optional<qint64> episode = integerMember(row, u"SeriesEpisode"_s))
            result->episode = *episode;
    } else {
        const QString movie = QVSubtitlesSearchProviderOS::imdbIDStringWithString(stringMember(row, u"IDMovieImdb"_s));
        if (!movie.isEmpty())
            result->imdbID = movie;
    }
    return result;
}

// Without an application object no thread counts as the main one, so the sign-in then waits on the
// calling thread.
bool isMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

double systemClock() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

// An empty endpoint or clock selects the default. The clock decides when a token expires, so a
// caller that passes its own controls the session's age.
QVSubtitlesSearchProviderOS::QVSubtitlesSearchProviderOS(QUrl endpoint, Clock clock)
    : m_endpoint(endpoint.isEmpty() ? defaultEndpoint() : std::move(endpoint)),
      m_clock(clock ? std::move(clock) : Clock(systemClock)) {}

QUrl QVSubtitlesSearchProviderOS::defaultEndpoint() {
    const QString configured = platform::Bundle::main().objectForInfoDictionaryKey(EndpointInfoKey).toString();
    return QUrl(configured.isEmpty() ? QString(DefaultEndpoint) : configured);
}

QString QVSubtitlesSearchProviderOS::name() const { return u"OpenSubtitles"_s; }

// The key goes out twice: as the User-Agent header of each request and as the last parameter of
// "LogIn". Without one, no sign-in is tried.
bool QVSubtitlesSearchProviderOS::setKey(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_key = key;
    return true;
}

QString QVSubtitlesSearchProviderOS::key() const {
    std::lock_guard lock(m_mutex);
    return m_key;
}

// The codes come in hash order, which is unspecified; sort them before showing them.
QStringList QVSubtitlesSearchProviderOS::availableLanguages() { return languageTable().keys(); }

QString QVSubtitlesSearchProviderOS::stringWithLanguages(const QStringList& languages) {
    QStringList codes;
    for (const QString& language : languages) {
        // A scan instead of a lookup, because the match ignores case and "pt_BR" has capitals:
        // "EN", "xx", "pt_br" gives "eng,pob". Unknown languages are left out, and the order of
        // the others is kept.
        for (auto it = languageTable().constBegin(); it != languageTable().constEnd(); ++it) {
            if (it.key().compare(language, Qt::CaseInsensitive) == 0) {
                codes << it.value();
                break;
            }
        }
    }
    return codes.join(u',');
}

QString QVSubtitlesSearchProviderOS::stringWithMovieHash(quint64 hash) { return QString::number(hash, 16); }

QString QVSubtitlesSearchProviderOS::isoLanguageWithOSLanguage(const QString& language) {
    if (language.isEmpty())
        return {};
    const QString lower = language.toLower();
    // The table's service codes are all lower case, so lowering the input is enough: "POB" finds
    // "pob" and gives "pt_BR".
    for (auto it = languageTable().constBegin(); it != languageTable().constEnd(); ++it) {
        if (it.value() == lower)
            return it.key();
    }
    return {};
}

QString QVSubtitlesSearchProviderOS::imdbIDStringWithString(const QString& text) {
    // The number serves only as a check; the text itself goes into the identifier. "12345" gets
    // two zeros and becomes "tt0012345", "12345678" gets none, and "0" gives an empty string.
    if (text.isEmpty() || leadingInteger(text).value_or(0) <= 0)
        return {};
    return u"tt"_s + QString(qMax<qsizetype>(0, 7 - text.size()), u'0') + text;
}

QVSubtitlesSearchResultList QVSubtitlesSearchProviderOS::resultsWithObjects(const QVariantList& objects) {
    QVSubtitlesSearchResultList results;
    // A reply of an unexpected shape yields an empty list, not an error. The same goes for a
    // "data" member that is no list, and a bad row is skipped without losing the others.
    if (objects.isEmpty() || objects.first().typeId() != QMetaType::QVariantMap)
        return results;
    const QVariant data = objects.first().toMap().value(u"data"_s);
    if (data.typeId() != QMetaType::QVariantList)
        return results;
    for (const QVariant& row : data.toList()) {
        if (row.typeId() != QMetaType::QVariantMap)
            continue;
        if (std::optional<QVSubtitlesSearchResultPtr> result = resultWithRow(row.toMap()))
            results.append(*result);
    }
    return results;
}

bool QVSubtitlesSearchProviderOS::hasValidSession() const {
    std::lock_guard lock(m_mutex);
    // The clock is called with the mutex held, so it must not call back into the provider. A token
    // 299.9 s old still counts; at 300 s it does not.
    return !m_session.isEmpty() && m_clock() - m_sessionStarted < SessionLifetime;
}

std::shared_ptr<QVXMLRPCRequest> QVSubtitlesSearchProviderOS::startRequest(
    const QString& method, const QVariantList& parameters,
    std::function<void(const std::optional<QVariantList>&, const std::optional<platform::Error>&)> done) {
    // The callback must know which request it belongs to, but it is built before the request
    // exists. The holder is filled in afterwards and carries a plain pointer, used only for
    // comparison; a shared pointer would make the request own itself through its callback.
    auto holder = std::make_shared<const QVXMLRPCRequest*>(nullptr);
    auto request = std::make_shared<QVXMLRPCRequest>(
        m_endpoint, method, parameters,
        [self = shared_from_this(), holder, done](const std::optional<QVariantList>& objects,
                                                  const std::optional<platform::Error>& error) {
            self->forgetRequest(*holder);
            done(objects, error);
        });
    *holder = request.get();
    // key() takes the mutex, which is not recursive, so this must stay outside the locked block
    // below.
    request->setHeaders({{"User-Agent", key().toUtf8()}});
    {
        // The list keeps the request alive until its answer. It has to be added before start: if
        // the answer came first, forgetRequest would find nothing and the request would then stay
        // in the list.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    request->start();
    return request;
}

void QVSubtitlesSearchProviderOS::forgetRequest(const QVXMLRPCRequest* request) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_requests, [request](const auto& held) { return held.get() == request; });
}

// Gives the completion no error once a token is available. With a valid token, or with no key at
// all, it answers at once on the caller's thread; otherwise the answer comes after the wait for
// the sign-in semaphore.
void QVSubtitlesSearchProviderOS::ensureSignWithCompletion(ErrorCompletion completion) {
    if (hasValidSession()) {
        completion(std::nullopt);
        return;
    }
    if (key().isEmpty()) {
        completion(platform::Error::withDescription(
            QVSubtitlesSearchErrorDomain, 1,
            QCoreApplication::translate("QVSubtitlesSearchProviderOS", "Invalid OpenSubtitles configuration")));
        return;
    }
    // The wait below may last as long as another sign-in; the main thread never waits.
    if (isMainThread()) {
        platform::dispatchAsyncGlobal([self = shared_from_this(), completion] { self->signInAfterWaiting(completion); });
        return;
    }
    signInAfterWaiting(std::move(completion));
}

// Blocks until no other sign-in is running. The semaphore is taken here and released in the
// reply's callback, perhaps on another thread, which a mutex would not allow. Each path must
// therefore signal exactly once.
void QVSubtitlesSearchProviderOS::signInAfterWaiting(ErrorCompletion completion) {
    (void)m_signInSema.wait();
    // The sign-in just waited for may have stored a token, so look again before sending another
    // "LogIn".
    if (hasValidSession()) {
        m_signInSema.signal();
        completion(std::nullopt);
        return;
    }
    const QVariantList parameters{QString(u""_s), QString(u""_s), u"en"_s, key()};
    startRequest(u"LogIn"_s, parameters,
                 [self = shared_from_this(), completion](const std::optional<QVariantList>& objects,
                                                         const std::optional<platform::Error>& error) {
                     QString token;
                     if (objects && !objects->isEmpty() && objects->first().typeId() == QMetaType::QVariantMap)
                         token = stringMember(objects->first().toMap(), u"token"_s);
                     std::optional<platform::Error> result = error;
                     // The token and its start time change together under the mutex, so
                     // hasValidSession cannot pair a new token with an old time.
                     if (!token.isEmpty()) {
                         std::lock_guard lock(self->m_mutex);
                         self->m_session = token;
                         self->m_sessionStarted = self->m_clock();
                     } else if (!result) {
                         // The call went through but brought no token. This becomes an error,
                         // because no error would tell the caller that it can search.
                         result = platform::Error::withDescription(
                             QVSubtitlesSearchErrorDomain, 0,
                             QCoreApplication::translate("QVSubtitlesSearchProviderOS",
                                                         "OpenSubtitles is currently unavailable."));
                     }
                     // Released before the completion, which may go on to a search that needs to
                     // sign in; that would otherwise wait for a semaphore held by its own caller.
                     self->m_signInSema.signal();
                     completion(result);
                 });
}

void QVSubtitlesSearchProviderOS::performSearchWithLanguages(const QStringList& languages, const QVariantMap& query,
                                                             Completion completion) {
    // An empty query means there is nothing to search by. It answers neither results nor error, at
    // once and without signing in, which lets searchSubtitlesWithRequest chain both searches
    // without checking either.
    if (query.isEmpty()) {
        completion(std::nullopt, std::nullopt);
        return;
    }
    ensureSignWithCompletion([self = shared_from_this(), languages, query,
                              completion](const std::optional<platform::Error>& error) {
        if (error) {
            completion(std::nullopt, error);
            return;
        }
        QVariantMap fullQuery = query;
        fullQuery.insert(u"sublanguageid"_s, stringWithLanguages(languages));
        QString token;
        {
            // The token is copied under the lock and the lock is gone before startRequest, which
            // takes the same mutex.
            std::lock_guard lock(self->m_mutex);
            token = self->m_session;
        }
        self->startRequest(u"SearchSubtitles"_s, {token, QVariantList{fullQuery}},
                           [completion](const std::optional<QVariantList>& objects,
                                        const std::optional<platform::Error>& callError) {
                               if (callError) {
                                   completion(std::nullopt, callError);
                                   return;
                               }
                               const QVSubtitlesSearchResultList results =
                                   resultsWithObjects(objects.value_or(QVariantList()));
                               // No matching rows is not a failure: the completion gets neither a
                               // list nor an error.
                               completion(results.isEmpty() ? std::nullopt : std::optional(results), std::nullopt);
                           });
    });
}

// Builds the query by identifier, or an empty one without a catalogue item, which makes the second
// search a no-op.
QVariantMap QVSubtitlesSearchProviderOS::catalogueQueryWithRequest(const QVSubtitlesSearchRequest& request) {
    QVariantMap query;
    if (!request.imdbItem)
        return query;
    // The identifier without its "tt", as a number written back.
    const QString digits = request.imdbItem->imdbID().mid(2);
    // Removes the zero padding too: "tt0012345" becomes "0012345" and then "12345".
    query.insert(u"imdbid"_s, QString::number(leadingInteger(digits).value_or(0)));
    // A negative season means none, so neither season nor episode is sent; season 0 is sent. Of
    // several episodes only the first is asked for.
    if (request.imdbItem->imdbSeason() >= 0) {
        query.insert(u"season"_s, QString::number(request.imdbItem->imdbSeason()));
        const std::optional<QList<qint64>> episodes = request.imdbItem->imdbEpisodes();
        if (episodes && !episodes->isEmpty())
            query.insert(u"episode"_s, QString::number(episodes->first()));
    }
    return query;
}

void QVSubtitlesSearchProviderOS::searchSubtitlesWithRequest(const QVSubtitlesSearchRequest& request,
                                                             const QStringList& languages, Completion completion) {
    if (!completion)
        return;
    QVariantMap hashQuery;
    // Hash and size are sent together or not at all; a hash of 0 or a size of -1 leaves the query
    // empty and skips the hash search.
    if (request.movieHash != 0 && request.fileSize > 0) {
        hashQuery.insert(u"moviehash"_s, stringWithMovieHash(request.movieHash));
        hashQuery.insert(u"moviebytesize"_s, QString::number(request.fileSize));
    }
    // Made before the first search starts, so the callbacks hold their own copy and need not keep
    // the caller's request.
    const QVariantMap catalogueQuery = catalogueQueryWithRequest(request);
    performSearchWithLanguages(
        languages, hashQuery,
        [self = shared_from_this(), languages, catalogueQuery,
         completion](const std::optional<QVSubtitlesSearchResultList>& hashResults, const std::optional<platform::Error>&) {
            // The hash query's error is dropped: the catalogue query may still find some.
            const QVSubtitlesSearchResultList first = hashResults.value_or(QVSubtitlesSearchResultList());
            // Started only from the first search's answer, so it normally finds the token already
            // there. If signing in failed the first time, it is tried again here.
            self->performSearchWithLanguages(
                languages, catalogueQuery,
                [first, completion](const std::optional<QVSubtitlesSearchResultList>& results,
                                    const std::optional<platform::Error>& error) {
                    // Hash matches come first. A file found by both searches appears twice, and
                    // the catalogue search's error is passed on even when the hash search found
                    // something.
                    QVSubtitlesSearchResultList all = first;
                    all += results.value_or(QVSubtitlesSearchResultList());
                    completion(all, error);
                });
        });
}
