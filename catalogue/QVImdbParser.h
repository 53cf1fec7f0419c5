#pragma once
// Turns a batch of media files into the items the libraries show and the players
// play: movies, series that collect their episodes, and file items for whatever stays
// unidentified. Names are parsed offline first (the release-name parser); the files it
// cannot place go to the web service's identification in one request, and both
// results merge into one set of items. Every file given comes back exactly once.
//
// Threads: the calls return at once. The offline parse runs on the parser's worker,
// the merges on the high-priority global queue (the local one on several workers at
// once, under a lock per collection and per series). parseFiles() and parseFile()
// complete on the main queue; identifyFiles() on the high-priority global queue (or at
// once for an empty list); an early answer runs on the high-priority global queue.
// An instance may run several batches at once.

#include "catalogue/QVAPI.h"
#include "catalogue/imdb/IMDBParser.h"

#include <QList>

#include <functional>
#include <memory>

class QVFileProtocol;
class QVItem;
class QVMovieItem;
class QVSeriesItem;

class QVImdbParser : public std::enable_shared_from_this<QVImdbParser> {
public:
    using FileList = QList<std::shared_ptr<QVFileProtocol>>;
    using Completion = std::function<void(const QList<std::shared_ptr<QVMovieItem>>& movies,
                                          const QList<std::shared_ptr<QVSeriesItem>>& series,
                                          const QList<std::shared_ptr<QVItem>>& files)>;
    using ItemCompletion = std::function<void(const std::shared_ptr<QVItem>& item)>;
    // What the batch knows before it asks the web service: the movies and series the
    // release-name parser placed, and file items for the files left for the service.
    // The series and their episodes are the receiver's own (the batch goes on with
    // items of its own), so it may show them at once.
    using EarlyAnswer = Completion;

    // Over `parser` (a new one when null) and `api` (the shared client when null). The
    // first instance limits the parser's video extensions to the bundle's document types.
    explicit QVImdbParser(std::shared_ptr<IMDBParser> parser = nullptr, std::shared_ptr<QVAPI> api = nullptr);

    const std::shared_ptr<IMDBParser>& parser() const { return m_parser; }

    // `early`, when given, runs once on a worker before the web service is asked (also
    // when it is not asked at all), ahead of `completion`.
    void parseFiles(const FileList& files, Completion completion, IMDBParser::Progress progress = {},
                    EarlyAnswer early = {});
    void parseFile(const std::shared_ptr<QVFileProtocol>& file, ItemCompletion completion);
    void identifyFiles(const FileList& files, QVAPI::IdentifyCompletion completion);

    // The item that wraps a file: the libraries' file item when one is plugged in,
    // otherwise a plain item keyed by the file's name.
    [[nodiscard]] static std::shared_ptr<QVItem> itemWithFile(const std::shared_ptr<QVFileProtocol>& file);

private:
    struct Batch;
    void localMerge(const std::shared_ptr<Batch>& batch, const IMDBParser::Results& results);
    static void answerEarly(const Batch& batch);
    void serverMerge(const std::shared_ptr<Batch>& batch,
                     const std::optional<QHash<QString, std::shared_ptr<QVTitleInfo>>>& titles,
                     const std::optional<QHash<QString, qint64>>& seasons,
                     const std::optional<QHash<QString, QList<qint64>>>& episodes);
    std::shared_ptr<QVAPI> api() const;

    std::shared_ptr<IMDBParser> m_parser;
    std::shared_ptr<QVAPI> m_api;
};
