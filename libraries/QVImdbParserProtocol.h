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
};

// Makes the parser of one library.
using QVImdbParserFactory = std::function<std::shared_ptr<QVImdbParserProtocol>()>;
