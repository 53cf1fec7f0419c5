#pragma once
// The event-log tree under the analytics root:
//   ROOT/v1/STATE/SESSION/FRAGMENT/{0,1,2}.log[.zip]
// STATE is "ACTIVE" (being written, or not yet packaged) or "PACKAGED" (compressed, waiting
// for upload); SESSION and FRAGMENT are "%llu_%@" of a timestamp in ms and an identifier; a
// PACKAGED fragment still being filled carries the extension "prep". Directories are made
// with their parents when asked for; listings skip hidden entries.
//
// Paths are local file paths. Thread rules: no state but the root; the analytics
// controller calls it from its maintenance queue (and, for a crash fragment, from there too).

#include "crashsdk/base/KELError.h"

#include <QString>
#include <QStringList>

#include <optional>

class FLTEventLogSessionRepository {
public:
    static inline const QString activeState = QStringLiteral("ACTIVE");
    static inline const QString packagedState = QStringLiteral("PACKAGED");

    explicit FLTEventLogSessionRepository(QString rootDirectoryPath);
    [[nodiscard]] const QString& rootDirectoryURL() const { return root_; }
    [[nodiscard]] static QString versionDirectoryName() { return QStringLiteral("v1"); }

    std::optional<QString> statesDirectoryURL(KELOptionalError* error = nullptr) const;
    std::optional<QString> stateDirectoryURLForStateName(const QString& state, KELOptionalError* error = nullptr) const;
    std::optional<QStringList> sessionDirectoryURLsForStateName(const QString& state, KELOptionalError* error = nullptr) const;
    std::optional<QString> sessionDirectoryURLForStateName(const QString& state, const QString& sessionIdentifier,
                                                           quint64 sessionTimestamp, KELOptionalError* error = nullptr) const;
    std::optional<QString> sessionFragmentDirectoryURLForStateName(const QString& state, const QString& sessionIdentifier,
                                                                   quint64 sessionTimestamp, const QString& fragmentIdentifier,
                                                                   quint64 fragmentTimestamp,
                                                                   KELOptionalError* error = nullptr) const;
    std::optional<QString> eventLogFileURLForStateName(const QString& state, const QString& sessionIdentifier,
                                                       quint64 sessionTimestamp, const QString& fragmentIdentifier,
                                                       quint64 fragmentTimestamp, quint64 priority,
                                                       KELOptionalError* error = nullptr) const;
    std::optional<QStringList> sessionFragmentDirectoryURLsForSessionDirectory(const QString& session,
                                                                                KELOptionalError* error = nullptr) const;
    // Every fragment of every session of a state.
    std::optional<QStringList> sessionFragmentDirectoryURLsForStateName(const QString& state,
                                                                         KELOptionalError* error = nullptr) const;
    std::optional<QStringList> logFileURLsForSessionFragmentDirectory(const QString& fragment,
                                                                       KELOptionalError* error = nullptr) const;
    std::optional<QStringList> logFileURLsForAllStates(KELOptionalError* error = nullptr) const;

    std::optional<QString> prepSessionFragmentDirectoryURLForStateName(const QString& state, const QString& fragment,
                                                                       KELOptionalError* error = nullptr) const;
    std::optional<QString> removePrepStatusFromSessionFragmentDirectoryURL(const QString& prep,
                                                                           KELOptionalError* error = nullptr) const;
    bool purgePrepSessionFragmentDirectoriesForStateName(const QString& state, KELOptionalError* error = nullptr) const;
    bool removeSessionFragmentDirectory(const QString& fragment, KELOptionalError* error = nullptr) const;
    bool removeLogFile(const QString& file, KELOptionalError* error = nullptr) const;
    bool deleteItemAtURL(const QString& path, KELOptionalError* error = nullptr) const;
    bool createFileWithURL(const QString& path, KELOptionalError* error = nullptr) const;
    bool createDirectoryWithURL(const QString& path, KELOptionalError* error = nullptr) const;
    bool cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(const QString& openFragment,
                                                                       KELOptionalError* error = nullptr) const;

    [[nodiscard]] static bool isDirectoryURL(const QString& path);
    [[nodiscard]] static bool itemURLHasPathExtensionMatching(const QString& path, const QStringList& extensions);
    // The entries of a directory (hidden ones skipped), sorted by name; nothing on failure.
    static std::optional<QStringList> contentsOfDirectoryURL(const QString& directory, KELOptionalError* error = nullptr);
    [[nodiscard]] static QStringList arrayByFilteringNonDirectoriesFromURLs(const QStringList& paths);

    [[nodiscard]] static std::optional<QString> activeEventLogFileNameForPriority(quint64 priority);
    [[nodiscard]] static int priorityForEventLogFileWithName(const QString& name);
    [[nodiscard]] static QString sessionDirectoryNameWithIdentifier(const QString& identifier, quint64 timestamp);
    [[nodiscard]] static QString sessionFragmentDirectoryNameWithIdentifier(const QString& identifier, quint64 timestamp);
    [[nodiscard]] static QString prepDirectoryForDirectoryURL(const QString& directory);
    [[nodiscard]] static bool isPrepDirectoryURL(const QString& directory);
    [[nodiscard]] static QString parentDirectory(const QString& path);
    [[nodiscard]] static QString standardised(const QString& path);

private:
    QString root_;
};
