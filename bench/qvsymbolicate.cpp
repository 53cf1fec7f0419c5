// qvsymbolicate DIR
//
// Names every recorded thread's frames of the crash record in DIR (a report directory of
// the crash capture) as the kit does on the next launch: symbolication from the recorded
// images' files, then demangling. One frame a line:
//   thread<TAB>index<TAB>0xADDRESS<TAB>symbol<TAB>offset<TAB>library
// with "*" after the crashed thread's number.
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/reports/FLTDemangleOperation.h"
#include "crashsdk/reports/FLTSymbolicationOperation.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

// Two parallel lists: crashed[t] belongs to threads[t], so both must grow together.
struct Recorded {
    FLTThreadArray threads;
    QList<bool> crashed;
};

// Tries the signal record first and then the exception record, skipping one that cannot be read.
// The first section with a threads key wins and nothing after it is looked at, even if its list is
// empty. No such section in either file gives nullopt.
std::optional<Recorded> readThreads(const QDir& dir) {
    for (const char* name : {"signal.clsrecord", "exception.clsrecord"}) {
        const std::optional<QVariantList> sections = FLTFileReadSections(dir.filePath(QString::fromLatin1(name)), false);
        if (!sections)
            continue;
        for (const QVariant& section : *sections) {
            const QVariantMap map = section.toMap();
            if (!map.contains(QStringLiteral("threads")))
                continue;
            Recorded recorded;
            for (const QVariant& thread : map.value(QStringLiteral("threads")).toList()) {
                const QVariantMap fields = thread.toMap();
                FLTThreadFrames frames;
                // An address that does not convert to a number becomes 0 but still takes its
                // place, so the printed indexes match the recorded positions.
                for (const QVariant& address : fields.value(QStringLiteral("stacktrace")).toList())
                    frames.append(FLTStackFrame::stackFrameWithAddress(address.toULongLong()));
                recorded.threads.append(frames);
                recorded.crashed.append(fields.value(QStringLiteral("crashed")).toBool());
            }
            return recorded;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvsymbolicate DIR\n");
        return 1;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const std::optional<Recorded> recorded = readThreads(dir);
    auto resolver = std::make_shared<FLTSymbolResolver>();
    // The images are loaded only when threads were found; without either there is nothing to name,
    // and both cases share one message.
    if (!recorded || !resolver->loadBinaryImagesFromFile(dir.filePath(QStringLiteral("binary_images.clsrecord")))) {
        std::fprintf(stderr, "qvsymbolicate: no crash record with threads and images in %s\n", argv[1]);
        return 1;
    }
    auto symbolication = std::make_shared<FLTSymbolicationOperation>();
    symbolication->setSymbolResolver(resolver);
    symbolication->setThreadArray(recorded->threads);
    // The result is read as soon as start returns and no event loop runs here, so this relies on
    // the operation doing its work inside start.
    symbolication->start();
    auto demangle = std::make_shared<FLTDemangleOperation>();
    // Takes the output of the symbolication, not the recorded threads: demangling needs the symbol
    // names which that step fills in.
    demangle->setThreadArray(symbolication->threadArray());
    demangle->start();
    const FLTThreadArray& threads = demangle->threadArray();
    for (qsizetype t = 0; t < threads.size(); ++t) {
        // With three threads and the second one crashed, the column reads 0, 1* and 2. Reading
        // with value gives false instead of failing if the index is past the end.
        const QByteArray thread = QByteArray::number(t) + (recorded->crashed.value(t) ? "*" : "");
        for (qsizetype i = 0; i < threads[t].size(); ++i) {
            const FLTStackFrame& frame = threads[t][i];
            // The casts match the argument types to the format on every platform. The temporary
            // UTF-8 arrays live until printf returns, so their pointers stay valid for the call.
            std::printf("%s\t%lld\t0x%llx\t%s\t%llu\t%s\n", thread.constData(), static_cast<long long>(i),
                        static_cast<unsigned long long>(frame.address), frame.symbol.toUtf8().constData(),
                        static_cast<unsigned long long>(frame.offset), frame.library.toUtf8().constData());
        }
    }
    return 0;
}
