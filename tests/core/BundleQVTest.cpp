/*
 * Checks how file extensions are gathered from a bundle's document types, first from dictionaries
 * passed in directly and then through the shared main bundle. Values of the wrong kind are skipped
 * one by one, so the rest of the list is still read. The main bundle test changes process-wide
 * values and has to reset them at its end.
 */
#include "core/BundleQV.h"

#include "platform/foundation/Bundle.h"

#include <QVariantHash>

#include <gtest/gtest.h>

namespace {

const QString DocumentTypesKey = QStringLiteral("CFBundleDocumentTypes");
const QString ExtensionsKey = QStringLiteral("CFBundleTypeExtensions");

QVariantMap documentType(const QVariant& extensions) {
    return {{QStringLiteral("CFBundleTypeName"), QStringLiteral("Video")}, {ExtensionsKey, extensions}};
}

TEST(BundleQV, CollectsExtensionsInOrderAndSkipsWrongKinds) {
    // The 3 is dropped from inside its list while its neighbours stay. A hash and a string list
    // are accepted just like a map and a variant list.
    const QVariantList types{
        documentType(QVariantList{QStringLiteral("mkv"), QStringLiteral("AVI"), 3, QStringLiteral("mkv")}),
        QStringLiteral("not a dictionary"),
        documentType(QStringLiteral("mp4")), // not an array
        QVariantMap{{QStringLiteral("CFBundleTypeName"), QStringLiteral("No extensions")}},
        QVariantHash{{ExtensionsKey, QStringList{QStringLiteral("srt"), QStringLiteral("mov")}}},
    };
    // Duplicates stay, case is kept, and the order is that of the types and of their extensions.
    const QStringList expected{QStringLiteral("mkv"), QStringLiteral("AVI"), QStringLiteral("mkv"),
                               QStringLiteral("srt"), QStringLiteral("mov")};
    EXPECT_EQ(BundleQV::supportedFileTypes({{DocumentTypesKey, types}}), expected);
}

TEST(BundleQV, NoDocumentTypesGiveAnEmptyList) {
    // A bare string or a single dictionary is not taken as a list of one.
    const QVariantMap infos[] = {
        {},
        {{DocumentTypesKey, QStringLiteral("mkv")}},
        {{DocumentTypesKey, QVariantMap{{ExtensionsKey, QVariantList{QStringLiteral("mkv")}}}}},
    };
    for (const QVariantMap& info : infos)
        EXPECT_TRUE(BundleQV::supportedFileTypes(info).isEmpty());
}

TEST(BundleQV, ReadsTheMainBundle) {
    platform::Bundle& bundle = platform::Bundle::main();
    bundle.setInfoValue(DocumentTypesKey, QVariantList{documentType(QVariantList{QStringLiteral("ogv")}),
                                                       documentType(QVariantList{QStringLiteral("wmv")})});
    EXPECT_EQ(BundleQV::supportedFileTypes(), (QStringList{QStringLiteral("ogv"), QStringLiteral("wmv")}));
    // An invalid value must read as no list, with nothing left of the extensions set above.
    bundle.setInfoValue(DocumentTypesKey, QVariant());
    EXPECT_TRUE(BundleQV::supportedFileTypes().isEmpty());
    bundle.resetInfoOverrides();
}

} // namespace
