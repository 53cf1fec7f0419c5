/*
 * Collects file extensions by walking the bundle's document types and the extension list inside
 * each. The version without arguments applies the same walk to the main bundle, so the rules for
 * skipping entries live in one place.
 */
#include "core/BundleQV.h"

#include "core/DictionaryQV.h"
#include "platform/foundation/Bundle.h"

namespace BundleQV {

QStringList supportedFileTypes(const QVariantMap& infoDictionary) {
    QStringList extensions;
    const QVariantList documentTypes =
        DictionaryQV::arrayForKey(infoDictionary, QStringLiteral("CFBundleDocumentTypes"))
            .value_or(QVariantList());
    for (const QVariant& documentType : documentTypes) {
        const auto type = DictionaryQV::dictValue(documentType);
        if (!type)
            continue;
        const auto typeExtensions =
            DictionaryQV::arrayForKey(*type, QStringLiteral("CFBundleTypeExtensions"));
        // A type without an extension list contributes nothing, and an entry that gives no string
        // is skipped without dropping its neighbours.
        for (const QVariant& extension : typeExtensions.value_or(QVariantList())) {
            if (const auto string = DictionaryQV::stringValue(extension))
                extensions.append(*string);
        }
    }
    return extensions;
}

QStringList supportedFileTypes() {
    return supportedFileTypes(platform::Bundle::main().infoDictionary());
}

} // namespace BundleQV
