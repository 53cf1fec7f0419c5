/*
 * Lays out the event-log tree on disk: it turns state, session and fragment names into paths,
 * makes those directories, lists them and deletes them. Path builders pass through
 * createDirectoryWithURL, so asking for a directory also creates it. Listings go down from state
 * to session to fragment to log file on top of contentsOfDirectoryURL. A fragment can be filled
 * under a ".prep" name, then renamed into place, or purged if it was left behind. Removals go
 * through deleteItemAtURL and climb upwards, taking parents that became empty. Failures come back
 * as false or as no value, with the error filled in where a file-system call supplied a code.
 */
#include "crashsdk/tally/eventlog/FLTEventLogSessionRepository.h"

#include "crashsdk/tally/eventlog/FLTEventLogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <system_error>

using namespace Qt::StringLiterals;

namespace fs = std::filesystem;

namespace {

// Uses Qt's file name encoding, the counterpart of the decodeName in contentsOfDirectoryURL. The
// two must agree, or a listed non-ASCII name would not be found again when passed back.
fs::path native(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// The result is false on every path, so a caller can report and leave in one statement, or append
// `, std::nullopt` where it returns an optional. A null error is accepted and the details are then
// dropped.
bool fail(KELOptionalError* error, const std::error_code& code, const QString& path) {
    if (error)
        *error = FLTPOSIXError(code.value(), path);
    return false;
}

// Plain concatenation: a directory that already ends in a slash gives a doubled one, which is why
// paths are standardised before they are compared.
QString join(const QString& directory, const QString& name) {
    return directory + u'/' + name;
}

// Empty sections are skipped, so a trailing slash does no harm: "/a/b/" gives "b".
QString lastComponent(const QString& path) {
    return path.section(u'/', -1, -1, QString::SectionSkipEmpty);
}

// The part of a name after its last dot, or nothing.
QString pathExtension(const QString& path) {
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at index 0 marks a hidden name, not an extension, so ".log" has none. Only the last
    // dot counts: "0.log.zip" gives "zip".
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// Strips one extension at most: "0.log.zip" becomes "0.log", and "5_a.prep" becomes "5_a".
QString deletingPathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// A directory that cannot be read counts as not empty, so the removals that climb upwards leave it
// alone. Hidden entries count here, although contentsOfDirectoryURL skips them.
bool isEmptyDirectory(const QString& path) {
    std::error_code code;
    return fs::is_empty(native(path), code) && !code;
}

} // namespace

FLTEventLogSessionRepository::FLTEventLogSessionRepository(QString rootDirectoryPath)
    : root_(std::move(rootDirectoryPath)) {}

std::optional<QString> FLTEventLogSessionRepository::statesDirectoryURL(KELOptionalError* error) const {
    const QString path = join(root_, versionDirectoryName());
    return createDirectoryWithURL(path, error) ? std::optional(path) : std::nullopt;
}

std::optional<QString> FLTEventLogSessionRepository::stateDirectoryURLForStateName(const QString& state,
                                                                                   KELOptionalError* error) const {
    const QString path = join(join(root_, versionDirectoryName()), state);
    return createDirectoryWithURL(path, error) ? std::optional(path) : std::nullopt;
}

// Looking up the state directory creates it, so a fresh tree yields an empty list and not a
// failure.
std::optional<QStringList> FLTEventLogSessionRepository::sessionDirectoryURLsForStateName(const QString& state,
                                                                                          KELOptionalError* error) const {
    const std::optional<QString> directory = stateDirectoryURLForStateName(state, error);
    if (!directory)
        return std::nullopt;
    // A failed listing is treated as an empty one; nothing is returned only when the state
    // directory could not be made.
    return arrayByFilteringNonDirectoriesFromURLs(contentsOfDirectoryURL(*directory).value_or(QStringList()));
}

std::optional<QString> FLTEventLogSessionRepository::sessionDirectoryURLForStateName(const QString& state,
                                                                                     const QString& sessionIdentifier,
                                                                                     quint64 sessionTimestamp,
                                                                                     KELOptionalError* error) const {
    const QString path = join(join(join(root_, versionDirectoryName()), state),
                              sessionDirectoryNameWithIdentifier(sessionIdentifier, sessionTimestamp));
    return createDirectoryWithURL(path, error) ? std::optional(path) : std::nullopt;
}

std::optional<QString> FLTEventLogSessionRepository::sessionFragmentDirectoryURLForStateName(
    const QString& state, const QString& sessionIdentifier, quint64 sessionTimestamp, const QString& fragmentIdentifier,
    quint64 fragmentTimestamp, KELOptionalError* error) const {
    const QString path = join(join(join(join(root_, versionDirectoryName()), state),
                                   sessionDirectoryNameWithIdentifier(sessionIdentifier, sessionTimestamp)),
                              sessionFragmentDirectoryNameWithIdentifier(fragmentIdentifier, fragmentTimestamp));
    return createDirectoryWithURL(path, error) ? std::optional(path) : std::nullopt;
}

std::optional<QString> FLTEventLogSessionRepository::eventLogFileURLForStateName(
    const QString& state, const QString& sessionIdentifier, quint64 sessionTimestamp, const QString& fragmentIdentifier,
    quint64 fragmentTimestamp, quint64 priority, KELOptionalError* error) const {
    // Checked before any directory is made, so a priority above 2 leaves the disk untouched. The
    // error is not set in that case.
    const std::optional<QString> name = activeEventLogFileNameForPriority(priority);
    if (!name)
        return std::nullopt;
    const std::optional<QString> fragment = sessionFragmentDirectoryURLForStateName(
        state, sessionIdentifier, sessionTimestamp, fragmentIdentifier, fragmentTimestamp, error);
    // Only the fragment directory is created; the log file itself is left for the caller to make.
    return fragment ? std::optional(join(*fragment, *name)) : std::nullopt;
}

// A session that cannot be listed yields an empty list and leaves the error alone, so one such
// session does not stop a walk over a whole state.
std::optional<QStringList> FLTEventLogSessionRepository::sessionFragmentDirectoryURLsForSessionDirectory(
    const QString& session, KELOptionalError*) const {
    return arrayByFilteringNonDirectoriesFromURLs(contentsOfDirectoryURL(session).value_or(QStringList()));
}

std::optional<QStringList> FLTEventLogSessionRepository::sessionFragmentDirectoryURLsForStateName(
    const QString& state, KELOptionalError* error) const {
    const std::optional<QStringList> sessions = sessionDirectoryURLsForStateName(state, error);
    if (!sessions)
        return std::nullopt;
    QStringList fragments;
    for (const QString& session : *sessions)
        fragments += sessionFragmentDirectoryURLsForSessionDirectory(session).value_or(QStringList());
    return fragments;
}

std::optional<QStringList> FLTEventLogSessionRepository::logFileURLsForSessionFragmentDirectory(
    const QString& fragment, KELOptionalError* error) const {
    // Unlike the session and fragment listings, a failure here is passed on to the caller.
    const std::optional<QStringList> entries = contentsOfDirectoryURL(fragment, error);
    if (!entries)
        return std::nullopt;
    QStringList files;
    for (const QString& entry : *entries) {
        // Only the last extension is compared, so both "0.log" and "0.log.zip" are taken.
        if (itemURLHasPathExtensionMatching(entry, {u"log"_s, u"zip"_s}))
            files.append(entry);
    }
    return files;
}

std::optional<QStringList> FLTEventLogSessionRepository::logFileURLsForAllStates(KELOptionalError* error) const {
    QStringList files;
    // Files of the active state come before packaged ones. Fragments with the "prep" extension are
    // not filtered out, so their logs are listed too.
    for (const QString& state : {activeState, packagedState}) {
        const std::optional<QStringList> sessions = sessionDirectoryURLsForStateName(state, error);
        if (!sessions)
            return std::nullopt;
        for (const QString& session : *sessions) {
            const std::optional<QStringList> fragments = sessionFragmentDirectoryURLsForSessionDirectory(session, error);
            if (!fragments)
                return std::nullopt;
            for (const QString& fragment : *fragments) {
                const std::optional<QStringList> logs = logFileURLsForSessionFragmentDirectory(fragment, error);
                if (!logs)
                    return std::nullopt;
                files += *logs;
            }
        }
    }
    return files;
}

std::optional<QString> FLTEventLogSessionRepository::prepSessionFragmentDirectoryURLForStateName(
    const QString& state, const QString& fragment, KELOptionalError* error) const {
    // Components as a file URL counts them: the root "/" is one.
    const QStringList components = fragment.split(u'/', Qt::SkipEmptyParts);
    // The count of three guarantees at least two named components for the lookups below: "/s/f"
    // counts as three and passes, "s/f" counts as two and is refused. The error stays unset.
    if (components.size() + (fragment.startsWith(u'/') ? 1 : 0) < 3)
        return std::nullopt;
    const QString session = components.at(components.size() - 2);
    // Only the session and fragment names are kept from the input, which is how a fragment moves
    // between states: "/r/v1/ACTIVE/5_a/7_b" with PACKAGED gives "7_b.prep" under PACKAGED/5_a of
    // this root.
    const QString path = prepDirectoryForDirectoryURL(
        join(join(join(join(root_, versionDirectoryName()), state), session), components.last()));
    return createDirectoryWithURL(path, error) ? std::optional(path) : std::nullopt;
}

std::optional<QString> FLTEventLogSessionRepository::removePrepStatusFromSessionFragmentDirectoryURL(
    const QString& prep, KELOptionalError* error) const {
    // Needed for more than tidiness: a name without an extension would give a final path equal to
    // the input, and remove_all below would then delete the fragment itself.
    if (!isPrepDirectoryURL(prep))
        return std::nullopt;
    const QString final = parentDirectory(prep) + u'/' + deletingPathExtension(lastComponent(prep));
    std::error_code code;
    // The target has to go first because a rename cannot replace a directory that still has
    // content. A target that does not exist is no error for remove_all.
    fs::remove_all(native(final), code);
    if (code)
        return fail(error, code, final), std::nullopt;
    // Both names share one parent, so the finished fragment appears under its final name in a
    // single step.
    fs::rename(native(prep), native(final), code);
    if (code)
        return fail(error, code, prep), std::nullopt;
    return final;
}

bool FLTEventLogSessionRepository::purgePrepSessionFragmentDirectoriesForStateName(const QString& state,
                                                                                  KELOptionalError* error) const {
    const std::optional<QStringList> fragments = sessionFragmentDirectoryURLsForStateName(state, error);
    if (!fragments)
        return false;
    // Stops at the first directory that cannot be deleted; those deleted before it stay deleted.
    for (const QString& fragment : *fragments) {
        if (isPrepDirectoryURL(fragment) && !deleteItemAtURL(fragment, error))
            return false;
    }
    return true;
}

// Climbs from the fragment to its session and then to the state, deleting each parent only once it
// is empty. The version directory is never touched, and a removed state directory is made again
// when next asked for.
bool FLTEventLogSessionRepository::removeSessionFragmentDirectory(const QString& fragment, KELOptionalError* error) const {
    if (!deleteItemAtURL(fragment, error))
        return false;
    const QString session = parentDirectory(fragment);
    if (!isEmptyDirectory(session))
        return true;
    if (!deleteItemAtURL(session, error))
        return false;
    const QString state = parentDirectory(session);
    return !isEmptyDirectory(state) || deleteItemAtURL(state, error);
}

// Deleting the last entry of a fragment starts the climb in removeSessionFragmentDirectory. If
// 1.log remains after 0.log is removed, the fragment stays.
bool FLTEventLogSessionRepository::removeLogFile(const QString& file, KELOptionalError* error) const {
    if (!deleteItemAtURL(file, error))
        return false;
    const QString fragment = parentDirectory(file);
    return !isEmptyDirectory(fragment) || removeSessionFragmentDirectory(fragment, error);
}

bool FLTEventLogSessionRepository::deleteItemAtURL(const QString& path, KELOptionalError* error) const {
    std::error_code code;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and the link itself is removed.
    if (!fs::exists(fs::symlink_status(native(path), code)))
        return true; // nothing to delete
    fs::remove_all(native(path), code);
    return code ? fail(error, code, path) : true;
}

bool FLTEventLogSessionRepository::createFileWithURL(const QString& path, KELOptionalError* error) const {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(native(path), code);
    // An existing regular file keeps its content. Anything else in its place is deleted below and
    // replaced by an empty file.
    if (fs::is_regular_file(status))
        return true;
    if (fs::exists(status) && !deleteItemAtURL(path, error))
        return false;
    // Opening for writing creates the file but not its parent directories, so those must exist
    // beforehand. Qt gives no error_code here, hence the general I/O error.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, std::make_error_code(std::errc::io_error), path);
    return true;
}

bool FLTEventLogSessionRepository::createDirectoryWithURL(const QString& path, KELOptionalError* error) const {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(native(path), code);
    // Links are not followed, so a link to a directory fails this test and is replaced by a real
    // directory.
    if (fs::is_directory(status))
        return true;
    if (fs::exists(status) && !deleteItemAtURL(path, error))
        return false;
    // The code may still hold the "not found" from the status call; create_directories clears it
    // on success, so the test below sees only its own outcome.
    fs::create_directories(native(path), code);
    return code ? fail(error, code, path) : true;
}

namespace {

// One level of the clean-up walk: decides for a child whether it goes (`remove` stays
// true) or stays; returns false when the walk failed.
using CleanUpBlock = std::function<bool(const QString& child, bool& remove, KELOptionalError* error)>;

// Reports through `remove` whether the directory itself may go; the deletion is left to the caller
// one level up. The flag starts as true and a single kept child clears it, so an empty directory,
// or one whose children all went, is removable.
bool cleanUpDirectory(const FLTEventLogSessionRepository& repository, const QString& directory, bool& remove,
                      KELOptionalError* error, const CleanUpBlock& block) {
    remove = true;
    // Something that is not a directory at a level where one is expected is marked for removal.
    if (!FLTEventLogSessionRepository::isDirectoryURL(directory))
        return true;
    // Hidden entries are not listed, so they cannot keep a directory alive and disappear along
    // with it.
    const std::optional<QStringList> children = FLTEventLogSessionRepository::contentsOfDirectoryURL(directory, error);
    if (!children)
        return false;
    for (const QString& child : *children) {
        bool removeChild = false;
        if (!block(child, removeChild, error))
            return false;
        if (!removeChild)
            remove = false;
        else if (!repository.deleteItemAtURL(child, error))
            return false;
    }
    return true;
}

} // namespace

// Builds the walk from the bottom up: each block captures the one for the level below. If
// PACKAGED/5_a/7_b holds only "x.tmp", the file goes, which leaves 7_b, then 5_a, then PACKAGED
// without a kept child, and each is deleted in turn.
bool FLTEventLogSessionRepository::cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
    const QString& openFragment, KELOptionalError* error) const {
    // Cleaned on both sides of the later comparison, so doubled or trailing slashes do not hide a
    // match. An empty path matches no child, and every fragment is then examined.
    const QString open = standardised(openFragment);
    const CleanUpBlock logFile = [](const QString& file, bool& remove, KELOptionalError*) {
        // A directory is removed even when its name ends in ".log", since only files belong at
        // this level.
        remove = isDirectoryURL(file) || !itemURLHasPathExtensionMatching(file, {u"log"_s, u"zip"_s});
        return true;
    };
    const CleanUpBlock fragment = [this, logFile](const QString& directory, bool& remove, KELOptionalError* error) {
        return cleanUpDirectory(*this, directory, remove, error, logFile);
    };
    const CleanUpBlock session = [this, open, fragment](const QString& directory, bool& remove, KELOptionalError* error) {
        return cleanUpDirectory(*this, directory, remove, error, [open, fragment](const QString& child, bool& removeChild,
                                                                                  KELOptionalError* error) {
            // The open fragment is kept without looking inside. Being a kept child, it also
            // preserves its session and state, even while it is still empty.
            if (standardised(child) == open) {
                removeChild = false;
                return true;
            }
            return fragment(child, removeChild, error);
        });
    };
    const CleanUpBlock state = [this, session](const QString& directory, bool& remove, KELOptionalError* error) {
        const QString name = lastComponent(directory);
        // Under the version directory only the two known state names survive; anything else is
        // dropped whole, without a walk.
        if (name != activeState && name != packagedState) {
            remove = true;
            return true;
        }
        return cleanUpDirectory(*this, directory, remove, error, session);
    };
    const std::optional<QString> version = statesDirectoryURL(error);
    if (!version)
        return false;
    // The verdict on the version directory is discarded, so that directory stays even when
    // everything in it was removed.
    bool ignored = false;
    return cleanUpDirectory(*this, *version, ignored, error, state);
}

// Judges the path itself, not what a link points to, so the directory listings leave out linked
// directories.
bool FLTEventLogSessionRepository::isDirectoryURL(const QString& path) {
    std::error_code code;
    return fs::is_directory(fs::symlink_status(native(path), code));
}

// An exact, case-sensitive match: "0.LOG" does not match "log".
bool FLTEventLogSessionRepository::itemURLHasPathExtensionMatching(const QString& path, const QStringList& extensions) {
    return extensions.contains(pathExtension(path));
}

std::optional<QStringList> FLTEventLogSessionRepository::contentsOfDirectoryURL(const QString& directory,
                                                                                KELOptionalError* error) {
    std::error_code code;
    fs::directory_iterator it(native(directory), code);
    if (code)
        return fail(error, code, directory), std::nullopt;
    QStringList entries;
    // On an error increment turns the iterator into the end iterator, so the loop stops either
    // way; the check after it tells a failure from a normal end.
    for (; it != fs::directory_iterator(); it.increment(code)) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
        if (!name.startsWith(u'.'))
            entries.append(join(directory, name));
    }
    if (code)
        return fail(error, code, directory), std::nullopt;
    // Directory iteration has no defined order. The sort compares text, not numbers, so "1000_a"
    // comes before "999_a".
    entries.sort();
    return entries;
}

QStringList FLTEventLogSessionRepository::arrayByFilteringNonDirectoriesFromURLs(const QStringList& paths) {
    QStringList directories;
    for (const QString& path : paths) {
        if (isDirectoryURL(path))
            directories.append(path);
    }
    return directories;
}

std::optional<QString> FLTEventLogSessionRepository::activeEventLogFileNameForPriority(quint64 priority) {
    if (priority > 2)
        return std::nullopt;
    return u"%1.log"_s.arg(priority);
}

// The name is tried as it stands and then without its last extension: "1.log" matches at once,
// "1.log.zip" on the second try, both giving 1. "3.log" matches nothing and gives -1.
int FLTEventLogSessionRepository::priorityForEventLogFileWithName(const QString& name) {
    for (const QString& candidate : {name, deletingPathExtension(name)}) {
        for (int priority = 0; priority <= 2; ++priority) {
            if (candidate == u"%1.log"_s.arg(priority))
                return priority;
        }
    }
    return -1;
}

QString FLTEventLogSessionRepository::sessionDirectoryNameWithIdentifier(const QString& identifier, quint64 timestamp) {
    // The timestamp goes in first because it is all digits; an identifier that contains a marker
    // such as "%1" is inserted last and so is not expanded. 1700 and "ab" give "1700_ab".
    return u"%1_%2"_s.arg(timestamp).arg(identifier);
}

QString FLTEventLogSessionRepository::sessionFragmentDirectoryNameWithIdentifier(const QString& identifier,
                                                                                  quint64 timestamp) {
    return sessionDirectoryNameWithIdentifier(identifier, timestamp);
}

QString FLTEventLogSessionRepository::prepDirectoryForDirectoryURL(const QString& directory) {
    QString path = directory;
    // Without this "/a/b/" would become "/a/b/.prep", a hidden child, instead of the sibling
    // "/a/b.prep".
    while (path.endsWith(u'/') && path.size() > 1)
        path.chop(1);
    return path + u".prep"_s;
}

bool FLTEventLogSessionRepository::isPrepDirectoryURL(const QString& directory) {
    return pathExtension(directory) == u"prep"_s;
}

// Works on the text of the path alone, which the removals rely on: they ask for the parent after
// the item is already gone.
QString FLTEventLogSessionRepository::parentDirectory(const QString& path) {
    return QFileInfo(path).path();
}

// Folds doubled slashes, "." and ".." in the text, so "a//b/" becomes "a/b". Links are not
// resolved.
QString FLTEventLogSessionRepository::standardised(const QString& path) {
    return QDir::cleanPath(path);
}
