#pragma once
// A parser that identifies nothing: every file becomes a plain video (a file item).
// It stands in where the catalogue's file identification is not plugged in.
// Answers on the calling thread; stateless, so safe on any thread.

#include "libraries/QVFileItem.h"
#include "libraries/QVImdbParserProtocol.h"

class QVPlainFilesParser : public QVImdbParserProtocol {
public:
    void parseFiles(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                    const Progress& progress) override {
        QVItem::ItemList videos;
        for (const auto& file : files)
            videos.append(QVFileItem::itemWithFile(file));
        if (progress)
            progress(files.size(), files.size());
        if (completion)
            completion({}, {}, videos);
    }
};
