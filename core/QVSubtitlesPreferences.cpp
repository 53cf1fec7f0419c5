#include "core/QVSubtitlesPreferences.h"

#include <QHash>
#include <QLocale>

#include <mutex>

using namespace Qt::StringLiterals;

namespace QVSubtitlesPreferences {
namespace {

struct ProviderKeys {
    std::mutex mutex;
    QHash<QString, QString> keys;
};

ProviderKeys& providerKeys() {
    static ProviderKeys value;
    return value;
}

} // namespace

QStringList defaultSearchLanguages() { return defaultSearchLanguages(QLocale::system().uiLanguages()); }

QStringList defaultSearchLanguages(const QStringList& preferredLanguages) {
    constexpr qsizetype MaximumPreferred = 3;
    QStringList codes;
    for (const QString& language : preferredLanguages) {
        if (codes.size() == MaximumPreferred)
            break;
        if (language.size() < 2)
            continue;
        const QString code = language.left(2);
        if (!codes.contains(code))
            codes << code;
    }
    if (!codes.contains(u"en"_s))
        codes << u"en"_s;
    return codes;
}

void setKey(const QString& key, const QString& providerName) {
    ProviderKeys& state = providerKeys();
    std::lock_guard lock(state.mutex);
    if (key.isEmpty())
        state.keys.remove(providerName);
    else
        state.keys.insert(providerName, key);
}

QString keyForProvider(const QString& providerName) {
    ProviderKeys& state = providerKeys();
    std::lock_guard lock(state.mutex);
    return state.keys.value(providerName);
}

} // namespace QVSubtitlesPreferences
