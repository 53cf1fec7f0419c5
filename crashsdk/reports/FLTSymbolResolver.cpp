#include "crashsdk/reports/FLTSymbolResolver.h"

#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/reports/FLTElfSymbols.h"

#include <QFile>
#include <QFileInfo>

#include <QHash>

#include <algorithm>

#include <syslog.h>

struct FLTSymbolResolver::Private {
    QList<QVariantMap> images;
    QString debugRoot = QStringLiteral("/usr/lib/debug");
    // The symbols of each (path, build-id) asked for, nothing for a file that does not
    // carry that build-id (or cannot be read).
    QHash<QString, std::shared_ptr<const FLTElfSymbols>> symbols;

    std::shared_ptr<const FLTElfSymbols> symbolsFor(const QString& path, const QByteArray& buildId);
};

namespace {

std::optional<FLTElfSymbols> readSymbols(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (!mapped)
        return std::nullopt;
    // Not copied: the reader keeps only what it picks out.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size));
    std::optional<FLTElfSymbols> symbols = FLTElfSymbols::read(bytes);
    file.unmap(mapped);
    return symbols;
}

} // namespace

std::shared_ptr<const FLTElfSymbols> FLTSymbolResolver::Private::symbolsFor(const QString& path,
                                                                           const QByteArray& buildId) {
    const QString key = path + QLatin1Char('\n') + QString::fromLatin1(buildId);
    if (const auto it = symbols.constFind(key); it != symbols.constEnd())
        return it.value();
    std::shared_ptr<const FLTElfSymbols> found;
    std::optional<FLTElfSymbols> file = buildId.isEmpty() ? std::nullopt : readSymbols(path);
    if (file && file->buildId() == buildId) {
        if (!file->hasSymtab() && buildId.size() > 2) {
            const QString debugPath = debugRoot + QStringLiteral("/.build-id/") + QString::fromLatin1(buildId.left(2)) +
                                      QLatin1Char('/') + QString::fromLatin1(buildId.mid(2)) + QStringLiteral(".debug");
            std::optional<FLTElfSymbols> debug = readSymbols(debugPath);
            if (debug && debug->buildId() == buildId && debug->hasSymtab() && !debug->isEmpty())
                file = std::move(debug);
        }
        found = std::make_shared<const FLTElfSymbols>(std::move(*file));
    }
    symbols.insert(key, found);
    return found;
}

namespace {

bool present(const QVariant& value) {
    return value.isValid() && !value.isNull();
}

uint64_t number(const QVariantMap& image, const char* key) {
    return image.value(QString::fromLatin1(key)).toULongLong();
}

// The "load" entries still standing at the end of the file, in file order: a load whose
// base is loaded again or unloaded later gave its range to another image.
QList<QVariantMap> standingLoads(const QVariantList& sections) {
    QList<QVariantMap> loads;
    QHash<uint64_t, qsizetype> byBase;
    const auto drop = [&](uint64_t base) {
        const auto it = byBase.find(base);
        if (it == byBase.end())
            return;
        loads[it.value()].clear();
        byBase.erase(it);
    };
    for (const QVariant& section : sections) {
        const QVariantMap entry = section.toMap();
        const QVariantMap unload = entry.value(QStringLiteral("unload")).toMap();
        if (!unload.isEmpty())
            drop(number(unload, "base"));
        const QVariantMap load = entry.value(QStringLiteral("load")).toMap();
        if (load.isEmpty() || !present(load.value(QStringLiteral("base"))) ||
            !present(load.value(QStringLiteral("size"))))
            continue;
        drop(number(load, "base"));
        byBase.insert(number(load, "base"), loads.size());
        loads.append(load);
    }
    loads.removeIf([](const QVariantMap& load) { return load.isEmpty(); });
    return loads;
}

} // namespace

FLTSymbolResolver::FLTSymbolResolver()
    : d(std::make_unique<Private>()) {}

FLTSymbolResolver::~FLTSymbolResolver() = default;

bool FLTSymbolResolver::loadBinaryImagesFromFile(const QString& path) {
    if (path.isEmpty())
        return false;
    const std::optional<QVariantList> sections = FLTFileReadSections(path, false);
    if (!sections || sections->isEmpty()) {
        syslog(LOG_WARNING, "[Faultline:Crash:SymbolResolver] failed to read binary image file %s",
               path.toUtf8().constData());
        return false;
    }
    d->images = standingLoads(*sections);
    std::stable_sort(d->images.begin(), d->images.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return number(a, "base") < number(b, "base");
    });
    return true;
}

const QList<QVariantMap>& FLTSymbolResolver::binaryImages() const {
    return d->images;
}

std::optional<QVariantMap> FLTSymbolResolver::loadedBinaryImageForPC(uint64_t address) const {
    for (const QVariantMap& image : d->images) {
        const uint64_t base = number(image, "base");
        if (base <= address && address - base < number(image, "size"))
            return image;
    }
    return std::nullopt;
}

namespace {

// The signal return trampoline (glibc's __restore_rt: "mov $15, %rax; syscall"), which a
// stripped libc names with no symbol at all.
bool isSignalTrampoline(const QString& path, const FLTElfSymbols& symbols, uint64_t address) {
    static constexpr char code[] = "\x48\xc7\xc0\x0f\x00\x00\x00\x0f\x05";
    const std::optional<uint64_t> offset = symbols.fileOffsetOf(address);
    QFile file(path);
    if (!offset || !file.open(QIODevice::ReadOnly) || !file.seek(qint64(*offset)))
        return false;
    return file.read(sizeof code - 1) == QByteArray::fromRawData(code, sizeof code - 1);
}

} // namespace

bool FLTSymbolResolver::updateStackFrame(FLTStackFrame& frame, bool returnAddress) {
    if (frame.address == 0)
        return false;
    const std::optional<QVariantMap> image = loadedBinaryImageForPC(frame.address);
    if (!image)
        return false;
    const QString path = image->value(QStringLiteral("path")).toString();
    const QByteArray buildId = image->value(QStringLiteral("uuid")).toString().toLatin1().toLower();
    const std::shared_ptr<const FLTElfSymbols> symbols = d->symbolsFor(path, buildId);
    if (!symbols)
        return false;
    frame.library = QFileInfo(path).fileName();
    // The address in the file's own (link-time) layout.
    uint64_t address = symbols->firstLoadAddress() + (frame.address - number(*image, "base"));
    std::optional<FLTElfSymbols::Match> match = symbols->symbolContaining(address);
    const bool atStart = !match || match->start == address;
    // The handler's return address is the trampoline's first byte, where no call led.
    if ((match && match->name == "__restore_rt") || (atStart && isSignalTrampoline(path, *symbols, address))) {
        frame.symbol = QStringLiteral("__restore_rt");
        frame.offset = match && match->start <= address ? address - match->start : 0;
        frame.signalTrampoline = true;
        return true;
    }
    // A return address at a symbol's very start, or just past a symbol's end, belongs to
    // a call that ended the symbol before (to a function that does not return). A program
    // counter (the crashed frame, a frame interrupted by a signal) is where it is.
    if (returnAddress && atStart) {
        address -= 2;
        match = symbols->symbolContaining(address);
    }
    if (match) {
        frame.symbol = QString::fromUtf8(match->name);
        frame.offset = address > match->start ? address - match->start : 0;
    }
    return true;
}

std::optional<FLTStackFrame> FLTSymbolResolver::frameForAddress(uint64_t address) {
    FLTStackFrame frame = FLTStackFrame::stackFrameWithAddress(address);
    if (!updateStackFrame(frame))
        return std::nullopt;
    return frame;
}

void FLTSymbolResolver::setDebugFileRoot(const QString& root) {
    d->debugRoot = root;
}
