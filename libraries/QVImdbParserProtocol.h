#pragma once
// What a files library needs of the catalogue's file identification: sort files
// into movies, series with their episodes, and other videos (file items). The
// product-service layer provides the real one; app/ hands it to the libraries.
// Callbacks may come on any thread.

#include "catalogue/QVItem.h"
#include "catalogue/QVMovieItem.h"
#include "catalogue/QVSeriesItem.h"
#include "libraries/QVFilesSourceProtocol.h"

#include <functional>
#include <memory>

class QVImdbParserProtocol {
public:
    using MovieList = QList<std::shared_ptr<QVMovieItem>>;
    using SeriesList = QList<std::shared_ptr<QVSeriesItem>>;
    using Completion = std::function<void(const MovieList& movies, const SeriesList& series,
                                          const QVItem::ItemList& videos)>;
    using Progress = std::function<void(qint64 done, qint64 total)>;

    virtual ~QVImdbParserProtocol() = default;

    // Reports progress any number of times, then calls `completion` once.
    virtual void parseFiles(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                            const Progress& progress) = 0;

    // As parseFiles(), and a parser whose last step waits on something slow (the web
    // service) may first call `early`, at most once, with what it already knows: the
    // movies and series it placed (the receiver's own) and items for the files still in
    // question, which the completion then places for good. By default there is no early answer.
    using EarlyAnswer = Completion;
    virtual void parseFilesAnsweringEarly(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                                          const Progress& progress, const EarlyAnswer& early) {
        (void)early;
        parseFiles(files, completion, progress);
    }
};

// Makes the parser of one library.
using QVImdbParserFactory = std::function<std::shared_ptr<QVImdbParserProtocol>()>;
