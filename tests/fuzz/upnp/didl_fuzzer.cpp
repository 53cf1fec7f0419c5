// DIDL-Lite text, then every field of every object and resource.

#include "FuzzSupport.h"

#include "Netvane/UPNPMediaServerObject.h"

#include <cstdint>

namespace {

// Accepts null, so readItem can pass on primaryResource() and imageResource() without testing them
// first.
void readResource(const UPNPMediaServerResourcePtr& resource) {
    if (!resource)
        return;
    (void)resource->URI();
    (void)resource->protocolInfo();
    (void)resource->size();
    (void)resource->duration();
    (void)resource->bitrate();
    (void)resource->sampleFrequency();
    (void)resource->bitsPerSample();
    (void)resource->numberOfAudioChannels();
    (void)resource->resolutionWidth();
    (void)resource->resolutionHeight();
    (void)resource->mimeType();
}

// Calls the getters that only an item has; those shared with other objects are called by the entry
// point before it gets here. The results are dropped, since the run looks for crashes and not for
// particular values.
void readItem(const UPNPMediaServerItem& item) {
    (void)item.itemType();
    readResource(item.primaryResource());
    readResource(item.imageResource());
    (void)item.artists();
    (void)item.actors();
    (void)item.authors();
    (void)item.producers();
    (void)item.directors();
    (void)item.publishers();
    (void)item.contributors();
    (void)item.genres();
    (void)item.albums();
    (void)item.playlists();
    (void)item.albumArtURIs();
    (void)item.albumArtURI();
    (void)item.artistDiscographyURI();
    (void)item.lyricsURI();
    (void)item.desc();
    (void)item.longDescription();
    (void)item.iconURI();
    (void)item.region();
    (void)item.rating();
    (void)item.date();
    (void)item.language();
    (void)item.programTitle();
    (void)item.seriesTitle();
    (void)item.episodeCount();
    (void)item.episodeNumber();
}

} // namespace

// Runs once, before libFuzzer sends its first input, so the set-up is not repeated for each one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upnpFuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto objects = UPNPMediaServerObjectParser::parseData(bytes, nullptr);
    if (!objects)
        return 0;
    // What is read depends on the class the parser built: the common fields for each object, then
    // the child count for a container or the long list in readItem for an item. An empty list
    // passes straight through.
    for (const auto& object : *objects) {
        (void)object->objectID();
        (void)object->parentID();
        (void)object->title();
        (void)object->creator();
        (void)object->objectClass();
        (void)object->restricted();
        // value_or returns the list by value, so the loop keeps its own list alive after the
        // temporary optional has gone. An object without resources gives an empty list and no
        // passes.
        for (const auto& resource : object->resources().value_or(QList<UPNPMediaServerResourcePtr>()))
            readResource(resource);
        if (auto container = std::dynamic_pointer_cast<UPNPMediaServerContainer>(object))
            (void)container->childCount();
        if (auto item = std::dynamic_pointer_cast<UPNPMediaServerItem>(object))
            readItem(*item);
    }
    return 0;
}
