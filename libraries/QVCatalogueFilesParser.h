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
        parseFilesAnsweringEarly(files, completion, progress, {});
    }
    // The early answer comes once the catalogue's look-ups have answered, before the
    // web service's identification of the files they left.
    void parseFilesAnsweringEarly(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                                  const Progress& progress, const EarlyAnswer& early) override {
        m_parser->parseFiles(files, completion, progress ? IMDBParser::Progress(progress) : IMDBParser::Progress(),
                             early);
    }

private:
    std::shared_ptr<QVImdbParser> m_parser;
};
