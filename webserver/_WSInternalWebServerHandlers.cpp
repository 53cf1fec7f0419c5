// The server's handler builders: match blocks for a method, a method and a path, a method
// and a path pattern, and the ready-made GET handlers for fixed data, a file and a folder.

#include "webserver/_WSInternalWebServer.h"

#include "webserver/_WSInternalWebServerDataResponse.h"
#include "webserver/_WSInternalWebServerFileResponse.h"
#include "webserver/_WSInternalWebServerFunctions.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Adapts a synchronous block to the asynchronous form: the completion runs on the calling thread,
// before the returned block itself returns. A null response is passed on unchanged.
_WSInternalWebServerAsyncProcessBlock wrap(_WSInternalWebServerProcessBlock processBlock) {
    return [processBlock = std::move(processBlock)](const _WSInternalWebServerRequestPtr& request,
                                                    _WSInternalWebServerCompletionBlock completion) {
        completion(processBlock(request));
    };
}

// Paths below are the file system's bytes: Linux names need not be valid UTF-8, and a name
// decoded to text and encoded again would not find its file.
enum class ItemKind { Missing, Regular, Directory, Other };

// Uses lstat, which does not follow a link in the last component, so a symbolic link comes out as
// Other even when it points at a regular file or a folder. A failing lstat gives Missing, whatever
// the reason for the failure.
ItemKind kindOf(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return ItemKind::Missing;
    if (S_ISREG(info.st_mode))
        return ItemKind::Regular;
    return S_ISDIR(info.st_mode) ? ItemKind::Directory : ItemKind::Other;
}

// Gives the absolute path with links, "." and ".." resolved. realpath() needs every component to
// exist, so a missing one gives nothing, and with a caller's buffer it needs room for PATH_MAX
// bytes.
std::optional<QByteArray> realPath(const QByteArray& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return std::nullopt;
    return QByteArray(resolved);
}

// The path of `relative` inside `directory`, or nothing when it would lead outside it (a ".."
// component, or a link anywhere on the way that resolves elsewhere) or does not exist.
std::optional<QByteArray> pathInside(const QByteArray& directory, const std::optional<QByteArray>& resolvedDirectory,
                                     const QByteArray& relative) {
    // The C calls end a path at its first NUL, so they would examine a shorter name than the one
    // requested.
    if (relative.contains('\0'))
        return std::nullopt;
    // Whole components are compared, so "a/../b" is refused while "a..b" is an ordinary name.
    // Empty components, as in "a//b", pass.
    for (const QByteArray& component : relative.split('/')) {
        if (component == "..")
            return std::nullopt;
    }
    // An empty `relative` stands for the directory itself, and adding a slash to it would only
    // change how the path is spelled.
    const QByteArray path = relative.isEmpty() ? directory : directory + '/' + relative;
    // The caller resolves the directory when the handler is added. If that gave nothing, because
    // the folder did not exist yet, it is resolved again here for each request, so a folder
    // created later can still be served.
    const std::optional<QByteArray> root = resolvedDirectory ? resolvedDirectory : realPath(directory);
    // The last component itself is examined with lstat, so resolve only its folder; a name
    // directly inside the folder has the folder itself as its parent.
    const qsizetype slash = path.lastIndexOf('/');
    // For "a.txt" the parent is the root already resolved, which saves a realpath() call. For
    // "sub/a.txt" the folder "sub" is resolved. For "sub/" the last slash is the final byte, so
    // "sub" itself is resolved; this matters because lstat follows a link that is written with a
    // trailing slash.
    const bool directlyInside = relative.isEmpty() || !relative.contains('/');
    const std::optional<QByteArray> parent =
        directlyInside ? root : realPath(path.left(std::max<qsizetype>(slash, 1)));
    if (!root || !parent)
        return std::nullopt;
    // The slash added to the root makes the prefix end at a component: with the root "/srv/www",
    // the parent "/srv/www/img" is inside and "/srv/www2" is not. The root "/" already ends in a
    // slash, and "//" would match no resolved path.
    const bool inside = *parent == *root || parent->startsWith(*root == "/" ? *root : *root + '/');
    return inside ? std::optional<QByteArray>(path) : std::nullopt;
}

// The request path after `basePath`, as the bytes its percent escapes stand for.
std::optional<QByteArray> relativeNativePath(const _WSInternalWebServerRequest& request, const QString& basePath) {
    // Starts from the escaped path of the URL, so the escapes are undone once and straight into
    // bytes: "%FF" becomes the byte 0xFF, which a detour through text would not keep.
    const std::optional<QByteArray> bytes =
        _WSInternalWebServerPercentUnescapedBytes(request.URL().path(QUrl::FullyEncoded));
    // With the base "/files/", the path "/files/a%20b.txt" gives "a b.txt". The base is compared
    // with the unescaped bytes, so an escaped letter in the request's prefix still matches.
    const QByteArray base = basePath.toUtf8();
    if (!bytes || !bytes->startsWith(base))
        return std::nullopt;
    return bytes->mid(base.size());
}

// Builds an HTML list of the folder's entries in the order readdir() yields them, unsorted. Names
// that start with a dot are left out, which also drops "." and "..", and so are links and special
// files, since kindOf() reports them as Other. A folder that cannot be opened gives null, which
// the caller turns into a 404.
std::shared_ptr<_WSInternalWebServerDataResponse> directoryListing(const QByteArray& path) {
    DIR* directory = ::opendir(path.constData());
    if (!directory)
        return nullptr;
    QString html = u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<ul>\n"_s;
    while (const dirent* entry = ::readdir(directory)) {
        // Copies the name, because a later readdir() call may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        const ItemKind kind = kindOf(path + '/' + name);
        // The link carries the name's own bytes; the text shows undecodable bytes as U+FFFD.
        const QString href = _WSInternalWebServerEscapeHTML(_WSInternalWebServerPercentEscapedBytes(name));
        const QString text = _WSInternalWebServerEscapeHTML(QString::fromUtf8(name));
        // arg() with two arguments fills both places in one pass, so percent signs in the link, as
        // in "%20", are not taken for place markers. The slash after a folder's name makes the
        // relative links of its own listing resolve below it.
        if (kind == ItemKind::Regular)
            html += u"<li><a href=\"%1\">%2</a></li>\n"_s.arg(href, text);
        else if (kind == ItemKind::Directory)
            html += u"<li><a href=\"%1/\">%2/</a></li>\n"_s.arg(href, text);
    }
    ::closedir(directory);
    html += u"</ul>\n</body></html>\n"_s;
    return _WSInternalWebServerDataResponse::responseWithHTML(html);
}

// The file at `path`, of the request's range when ranges are allowed (and then said so).
std::shared_ptr<_WSInternalWebServerFileResponse> fileResponse(const QByteArray& path,
                                                               const _WSInternalWebServerRequest& request,
                                                               bool isAttachment, bool allowRangeRequests) {
    // Without range support a default range is passed, so the request's own range has no effect on
    // the answer.
    auto response = _WSInternalWebServerFileResponse::responseWithNativePath(
        path, allowRangeRequests ? request.byteRange() : _WSInternalWebServerByteRange(), isAttachment);
    // The response is null when the path cannot be served as a file. Note the argument order of
    // setValue(): the value comes first, then the field name.
    if (response && allowRangeRequests)
        response->setValue(u"bytes"_s, u"Accept-Ranges"_s);
    return response;
}

// Builds a match block for one fixed path. The block owns copies of its arguments because it is
// called long after the handler was added. A null result declines the request.
_WSInternalWebServerMatchBlock pathMatch(const QString& method, const QString& path,
                                         _WSInternalWebServerRequestClass requestClass) {
    return [method, path,
            requestClass](const QString& requestMethod, const QUrl& url,
                          const _WSInternalWebServerHeaderFields& headers, const QString& requestPath,
                          const _WSInternalWebServerFormFields& query) -> _WSInternalWebServerRequestPtr {
        // The method must match exactly, but the path matches in any letter case: "/Status"
        // reaches a handler added for "/status".
        if (requestMethod != method || requestPath.compare(path, Qt::CaseInsensitive) != 0)
            return nullptr;
        return requestClass(requestMethod, url, headers, requestPath, query);
    };
}

} // namespace

// This form and the other ones that take a synchronous block only wrap it and call their
// asynchronous overload, so checks and matching rules live in one place.
void _WSInternalWebServer::addHandlerWithMatchBlock(_WSInternalWebServerMatchBlock matchBlock,
                                                    _WSInternalWebServerProcessBlock processBlock) {
    addHandlerWithMatchBlock(std::move(matchBlock), wrap(std::move(processBlock)));
}

void _WSInternalWebServer::addDefaultHandlerForMethod(const QString& method,
                                                      _WSInternalWebServerRequestClass requestClass,
                                                      _WSInternalWebServerProcessBlock processBlock) {
    addDefaultHandlerForMethod(method, std::move(requestClass), wrap(std::move(processBlock)));
}

// Matches every path, so only the method decides whether the request class is called.
void _WSInternalWebServer::addDefaultHandlerForMethod(
    const QString& method, _WSInternalWebServerRequestClass requestClass,
    _WSInternalWebServerAsyncProcessBlock asyncProcessBlock) {
    // Without a request class a match could build no request, so no handler is added. The caller
    // gets no sign of this.
    if (!requestClass)
        return;
    addHandlerWithMatchBlock(
        [method,
         requestClass](const QString& requestMethod, const QUrl& url,
                       const _WSInternalWebServerHeaderFields& headers, const QString& path,
                       const _WSInternalWebServerFormFields& query) -> _WSInternalWebServerRequestPtr {
            if (requestMethod != method)
                return nullptr;
            return requestClass(requestMethod, url, headers, path, query);
        },
        std::move(asyncProcessBlock));
}

void _WSInternalWebServer::addHandlerForMethodPath(const QString& method, const QString& path,
                                                   _WSInternalWebServerRequestClass requestClass,
                                                   _WSInternalWebServerProcessBlock processBlock) {
    addHandlerForMethodPath(method, path, std::move(requestClass), wrap(std::move(processBlock)));
}

void _WSInternalWebServer::addHandlerForMethodPath(const QString& method, const QString& path,
                                                   _WSInternalWebServerRequestClass requestClass,
                                                   _WSInternalWebServerAsyncProcessBlock asyncProcessBlock) {
    // A path without a leading slash is dropped silently here, before any handler is added.
    if (!path.startsWith(u'/') || !requestClass)
        return;
    addHandlerWithMatchBlock(pathMatch(method, path, std::move(requestClass)), std::move(asyncProcessBlock));
}

void _WSInternalWebServer::addHandlerForMethodPathRegex(const QString& method, const QString& regex,
                                                        _WSInternalWebServerRequestClass requestClass,
                                                        _WSInternalWebServerProcessBlock processBlock) {
    addHandlerForMethodPathRegex(method, regex, std::move(requestClass), wrap(std::move(processBlock)));
}

// The pattern is compiled once, when the handler is added, and the block keeps the compiled
// expression. An invalid pattern adds no handler.
void _WSInternalWebServer::addHandlerForMethodPathRegex(
    const QString& method, const QString& regex, _WSInternalWebServerRequestClass requestClass,
    _WSInternalWebServerAsyncProcessBlock asyncProcessBlock) {
    const QRegularExpression expression(regex, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid() || !requestClass)
        return;
    addHandlerWithMatchBlock(
        [method, expression,
         requestClass](const QString& requestMethod, const QUrl& url,
                       const _WSInternalWebServerHeaderFields& headers, const QString& path,
                       const _WSInternalWebServerFormFields& query) -> _WSInternalWebServerRequestPtr {
            if (requestMethod != method)
                return nullptr;
            QStringList captures;
            bool matched = false;
            // The search is not anchored, so a pattern meant for the whole path needs its own "^"
            // and "$". Captures of successive matches are joined in one list: "/(\d+)" on "/12/34"
            // matches twice and gives "12", "34".
            for (auto it = expression.globalMatch(path); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                matched = true;
                for (int group = 1; group <= expression.captureCount(); ++group)
                    captures.append(match.captured(group)); // a group that took no part is empty
            }
            // A pattern without groups leaves the list empty even when it matches, hence the
            // separate flag.
            if (!matched)
                return nullptr;
            auto request = requestClass(requestMethod, url, headers, path, query);
            // The request class may itself decline with null. Otherwise the captures are attached
            // here, before a process block sees the request.
            if (request)
                request->setAttribute(captures, _WSInternalWebServerRequestAttribute_RegexCaptures);
            return request;
        },
        std::move(asyncProcessBlock));
}

void _WSInternalWebServer::addGETHandlerForPathStaticData(const QString& path, const QByteArray& staticData,
                                                          const QString& contentType, quint64 cacheAge) {
    addHandlerForMethodPath(
        u"GET"_s, path, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerRequest>(),
        [staticData, contentType, cacheAge](const _WSInternalWebServerRequestPtr&) {
            // Each request gets a new response, while the data comes from the block's own
            // QByteArray, so later changes to the caller's array object do not reach the answers.
            auto response = _WSInternalWebServerDataResponse::responseWithData(staticData, contentType);
            response->setCacheControlMaxAge(cacheAge);
            return _WSInternalWebServerResponsePtr(response);
        });
}

void _WSInternalWebServer::addGETHandlerForPathFilePath(const QString& path, const QString& filePath,
                                                        bool isAttachment, quint64 cacheAge,
                                                        bool allowRangeRequests) {
    addHandlerForMethodPath(
        u"GET"_s, path, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerRequest>(),
        [filePath, isAttachment, cacheAge,
         allowRangeRequests](const _WSInternalWebServerRequestPtr& request) {
            // The file is looked up for each request, so one that is created or replaced later is
            // picked up. If it cannot be served, the null response goes on to the completion as it
            // is, whereas the base path handler answers 404 itself.
            auto response =
                fileResponse(QFile::encodeName(filePath), *request, isAttachment, allowRangeRequests);
            if (response)
                response->setCacheControlMaxAge(cacheAge);
            return _WSInternalWebServerResponsePtr(response);
        });
}

void _WSInternalWebServer::addGETHandlerForBasePath(const QString& basePath, const QString& directoryPath,
                                                    const std::optional<QString>& indexFilename,
                                                    quint64 cacheAge, bool allowRangeRequests) {
    // The closing slash keeps the base "/files/" from matching "/filesystem", and it leaves a
    // remainder without a leading slash, as pathInside() expects.
    if (!basePath.startsWith(u'/') || !basePath.endsWith(u'/'))
        return;
    QByteArray directory = QFile::encodeName(directoryPath);
    // pathInside() adds its own slash between the folder and the name. The size test keeps "/"
    // from shrinking to an empty path.
    while (directory.size() > 1 && directory.endsWith('/'))
        directory.chop(1);
    addHandlerWithMatchBlock(
        [basePath](const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
                   const QString& path,
                   const _WSInternalWebServerFormFields& query) -> _WSInternalWebServerRequestPtr {
            // Unlike pathMatch(), this prefix test is case-sensitive, in line with the byte
            // comparison in relativeNativePath().
            if (method != u"GET"_s || !path.startsWith(basePath))
                return nullptr;
            return _WSInternalWebServerRequest::create(method, url, headers, path, query);
        },
        wrap([basePath, directory, resolvedDirectory = realPath(directory), indexFilename, cacheAge,
              allowRangeRequests](
                 const _WSInternalWebServerRequestPtr& request) -> _WSInternalWebServerResponsePtr {
            _WSInternalWebServerResponsePtr response;
            // The path is taken from the request's URL again, because only the escaped form still
            // carries the original bytes of the name.
            const std::optional<QByteArray> relative = relativeNativePath(*request, basePath);
            const std::optional<QByteArray> filePath =
                relative ? pathInside(directory, resolvedDirectory, *relative) : std::nullopt;
            // A regular file is the common case, and the response examines the path itself.
            if (filePath)
                response = fileResponse(*filePath, *request, false, allowRangeRequests);
            // Only a path that passed pathInside() but gave no file response is examined. A
            // refused path counts as Missing and ends in the same 404 as an absent file.
            const ItemKind kind = filePath && !response ? kindOf(*filePath) : ItemKind::Missing;
            if (kind == ItemKind::Directory) {
                // Only a regular file serves as the index (responseWithFile() refuses anything else).
                if (indexFilename && !indexFilename->contains(u'/')) {
                    if (auto index = _WSInternalWebServerFileResponse::responseWithNativePath(
                            *filePath + '/' + QFile::encodeName(*indexFilename), {}, false))
                        return index; // served without the cache age
                }
                response = directoryListing(*filePath);
            }
            // Refused paths, missing names, links, special files and folders that cannot be opened
            // all end here with the same answer, which carries no cache age from this handler.
            if (!response)
                return _WSInternalWebServerResponse::responseWithStatusCode(404);
            response->setCacheControlMaxAge(cacheAge);
            return response;
        }));
}
