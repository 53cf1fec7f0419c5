#pragma once
// Turns file names and release names into catalogue items. First, without any
// network, each name is normalised, its release tags cut off and its season and
// episode markers recognised (the offline stage); then the catalogue is asked once
// per distinct series name, and by the cleaned name for every name still unresolved.
//
// Threads: parseFilenames() runs the batch on a global dispatch queue and blocks
// that worker while the lookups run; its completion runs on the worker, its
// progress on the main queue. The static steps are pure and safe on any thread;
// setVideoFileTypes() may be called at any time. Held by std::shared_ptr.

#include "catalogue/imdb/IMDBParserMatch.h"
#include "catalogue/imdb/IMDBParserResult.h"
#include "catalogue/imdb/IMDBSearch.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class IMDBParser {
public:
    // Each resolved name, exactly as given, to its result; unresolved names are absent.
    using Results = QHash<QString, std::shared_ptr<IMDBParserResult>>;
    using Completion = std::function<void(const Results& results)>;
    using ResultCompletion = std::function<void(const std::shared_ptr<IMDBParserResult>& result)>;
    // Names resolved so far and names in the batch.
    using Progress = std::function<void(qint64 resolved, qint64 total)>;

    // The lookup types asked of the search.
    static constexpr qint64 MovieLookup = 1;
    static constexpr qint64 SeriesLookup = 2;

    IMDBParser();
    explicit IMDBParser(std::shared_ptr<IMDBSearch> search);

    std::shared_ptr<IMDBSearch> search() const;
    void setSearch(std::shared_ptr<IMDBSearch> search);

    // Queues the batch and returns at once. Without a completion nothing is done.
    void parseFilenames(const QStringList& filenames, Completion completion, Progress progress = {});
    // One name; the completion receives its result or nothing, on the worker.
    void parseFilename(const QString& filename, ResultCompletion completion);
    // The whole batch on the calling thread, which it blocks while the lookups run.
    void reallyParseFilenames(const QStringList& filenames, const Completion& completion,
                              const Progress& progress = {});

    // The offline stage of a batch: records for every name, then the year test.
    [[nodiscard]] static IMDBParserMatches matchFilenames(const QStringList& filenames);
    // The record of one name, before the year test.
    [[nodiscard]] static IMDBParserNoMatchPtr matchFilename(const QString& filename);

    // The steps of the offline stage, each usable alone.
    [[nodiscard]] static QString stringByTrimmingVideoExtension(const QString& name);
    [[nodiscard]] static QString stringByNormalizingFilenameForParsing(const QString& name);
    [[nodiscard]] static QString stringByCuttingReleaseTags(const QString& normalizedName);
    [[nodiscard]] static QList<qint64> episodeNumbersByParsingString(QStringView string);
    [[nodiscard]] static bool dotAtIndexShouldBeKept(qsizetype index, const QList<qsizetype>& dots,
                                                     const QString& string);
    [[nodiscard]] static bool dotAtIndexIsAcronymPart(qsizetype index, const QList<qsizetype>& dots,
                                                      const QString& string);
    [[nodiscard]] static bool stringHasUppercaseBeforeDotIndex(const QString& string, qsizetype index,
                                                               const QList<qsizetype>& dots);

    // Removes white space, new lines, "-" and "_" from both ends.
    [[nodiscard]] static QString stringByTrimmingString(const QString& string);
    // Replaces the extensions that stringByTrimmingVideoExtension() removes.
    static void setVideoFileTypes(const QStringList& extensions);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<IMDBSearch> m_search;
};
