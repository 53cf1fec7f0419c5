#pragma once
// The files libraries' parser over the catalogue's file identification: movies and
// series from the release-name parser and the web service, file items for the rest.
// Completes on the main queue, as the identification does; safe on any thread.

#include "catalogue/QVImdbParser.h"
#include "libraries/QVImdbParserProtocol.h"

#include <memory>

class QVCatalogueFilesParser : public QVImdbParserProtocol {
public:
    explicit QVCatalogueFilesParser(std::shared_ptr<QVImdbParser> parser = std::make_shared<QVImdbParser>())
        : m_parser(std::move(parser)) {}

    void parseFiles(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                    const Progress& progress) override {
        m_parser->parseFiles(
            files,
            [completion](const MovieList& movies, const SeriesList& series, const QVItem::ItemList& videos) {
                if (completion)
                    completion(movies, series, videos);
            },
            progress ? IMDBParser::Progress(progress) : IMDBParser::Progress());
    }

private:
    std::shared_ptr<QVImdbParser> m_parser;
};
