#include "crashsdk/reports/FLTSymbolResolver.h"

#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTFileReader.h"

#include <QHash>

#include <algorithm>

#include <syslog.h>

struct FLTSymbolResolver::Private {
    QList<QVariantMap> images;
    QString debugRoot = QStringLiteral("/usr/lib/debug");
};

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

bool FLTSymbolResolver::fillInImageDetails(FLTBinaryImageDetails* details, const QString& uuid) const {
    if (!details || uuid.isEmpty())
        return false;
    return FLTBinaryImageFindImageForUUID(uuid.toLatin1().constData(), details);
}

bool FLTSymbolResolver::updateStackFrame(FLTStackFrame& frame) {
    if (frame.address == 0)
        return false;
    return false;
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
