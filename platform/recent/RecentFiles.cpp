/*
 * Records one file use in an XBEL document. addFile() loads the list or starts an empty one, finds
 * or makes the bookmark for the file's URL, updates it and writes the whole tree back. The helpers
 * mostly work as find-or-create steps. QDomElement is a handle to a shared node, so edits through
 * the by-value parameters land in the one document that is serialized at the end.
 */
#include "platform/recent/RecentFiles.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace platform::RecentFiles {

namespace {

const QString BookmarkNamespace = u"http://www.freedesktop.org/standards/desktop-bookmarks"_s;
const QString MimeNamespace = u"http://www.freedesktop.org/standards/shared-mime-info"_s;

// The time is converted to UTC first so that the literal Z holds. Milliseconds are padded to six
// digits: 12:00:00.250 at UTC+2 becomes 10:00:00.250000Z.
QString stamp(const QDateTime& time) {
    return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz000Z"_s);
}

QDomElement child(QDomElement parent, const QString& name, QDomDocument& document) {
    QDomElement found = parent.firstChildElement(name);
    if (found.isNull())
        found = parent.appendChild(document.createElement(name)).toElement();
    return found;
}

// Looks at direct children of the root and compares href as plain text, so the same file under
// another percent-encoding counts as a different bookmark. Gives a null element when nothing
// matches.
QDomElement bookmarkFor(QDomElement root, const QString& href) {
    for (QDomElement bookmark = root.firstChildElement(u"bookmark"_s); !bookmark.isNull();
         bookmark = bookmark.nextSiblingElement(u"bookmark"_s))
        if (bookmark.attribute(u"href"_s) == href)
            return bookmark;
    return {};
}

// The metadata block of the freedesktop owner, made when missing.
QDomElement freedesktopMetadata(QDomElement bookmark, QDomDocument& document) {
    QDomElement info = child(bookmark, u"info"_s, document);
    // A bookmark can carry metadata of several owners, so the owner is checked instead of taking
    // the first block.
    for (QDomElement metadata = info.firstChildElement(u"metadata"_s); !metadata.isNull();
         metadata = metadata.nextSiblingElement(u"metadata"_s))
        if (metadata.attribute(u"owner"_s) == u"http://freedesktop.org"_s)
            return metadata;
    QDomElement metadata = info.appendChild(document.createElement(u"metadata"_s)).toElement();
    metadata.setAttribute(u"owner"_s, u"http://freedesktop.org"_s);
    return metadata;
}

void noteApplication(QDomElement metadata, const Application& application, const QString& now, QDomDocument& document) {
    QDomElement applications = child(metadata, u"bookmark:applications"_s, document);
    for (QDomElement app = applications.firstChildElement(u"bookmark:application"_s); !app.isNull();
         app = app.nextSiblingElement(u"bookmark:application"_s)) {
        if (app.attribute(u"name"_s) != application.name)
            continue;
        app.setAttribute(u"modified"_s, now);
        // A missing or non-numeric count reads as 0 and becomes 1; a count of 4 becomes 5. The
        // stored exec stays as it was.
        app.setAttribute(u"count"_s, app.attribute(u"count"_s).toInt() + 1);
        return;
    }
    QDomElement app = applications.appendChild(document.createElement(u"bookmark:application"_s)).toElement();
    app.setAttribute(u"name"_s, application.name);
    app.setAttribute(u"exec"_s, application.exec);
    app.setAttribute(u"modified"_s, now);
    app.setAttribute(u"count"_s, 1);
}

} // namespace

QString defaultPath() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty variable counts as unset.
    if (data.isEmpty())
        data = QDir::homePath() + u"/.local/share"_s;
    return data + u"/recently-used.xbel"_s;
}

bool addFile(const QString& filePath, const QString& mimeType, const Application& application, const QDateTime& now,
             const QString& listPath) {
    QDomDocument document;
    QFile existing(listPath);
    // Only a missing list is started afresh. One that exists but cannot be opened or parsed ends
    // the call before anything is written.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        if (!document.setContent(&existing) || document.documentElement().tagName() != u"xbel"_s)
            return false;
    } else {
        document.appendChild(document.createProcessingInstruction(u"xml"_s, u"version=\"1.0\" encoding=\"UTF-8\""_s));
        document.appendChild(document.createElement(u"xbel"_s)).toElement().setAttribute(u"version"_s, u"1.0"_s);
    }
    QDomElement root = document.documentElement();
    // Elements are looked up and made by their literal prefixed names, so the root has to declare
    // both prefixes.
    if (!root.hasAttribute(u"xmlns:bookmark"_s))
        root.setAttribute(u"xmlns:bookmark"_s, BookmarkNamespace);
    if (!root.hasAttribute(u"xmlns:mime"_s))
        root.setAttribute(u"xmlns:mime"_s, MimeNamespace);

    const QString href = QUrl::fromLocalFile(QFileInfo(filePath).absoluteFilePath()).toString(QUrl::FullyEncoded);
    const QString time = stamp(now);
    QDomElement bookmark = bookmarkFor(root, href);
    if (bookmark.isNull()) {
        bookmark = root.appendChild(document.createElement(u"bookmark"_s)).toElement();
        bookmark.setAttribute(u"href"_s, href);
        bookmark.setAttribute(u"added"_s, time);
    }
    bookmark.setAttribute(u"modified"_s, time);
    bookmark.setAttribute(u"visited"_s, time);
    QDomElement metadata = freedesktopMetadata(bookmark, document);
    child(metadata, u"mime:mime-type"_s, document).setAttribute(u"type"_s, mimeType);
    noteApplication(metadata, application, time, document);

    // The result is not needed: without the folder, the open below fails.
    QDir().mkpath(QFileInfo(listPath).absolutePath());
    QSaveFile file(listPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(document.toByteArray(2));
    // QSaveFile remembers a failed write, so commit() reports it too and leaves the old list in
    // place.
    return file.commit();
}

} // namespace platform::RecentFiles
