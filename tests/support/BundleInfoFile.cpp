/*
 * Replaces the live services' addresses with a closed loopback one, either in the running process
 * or in a file for a child program.
 */
#include "tests/support/BundleInfoFile.h"

#include "libraries/QVLiveEndpoints.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"

#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace qvtest {

QString closedLocalURL() {
    return u"http://127.0.0.1:1"_s;
}

QVariantMap closedLiveEndpoints() {
    using namespace QVLiveEndpoints;
    QVariantMap values;
    for (const QLatin1StringView key : {TwitchAPIKey, TwitchTokenKey, TwitchPlaylistKey, TwitchIconKey,
                                        LiveTVChannelAPIKey, LiveTVLogoKey})
        values.insert(key, closedLocalURL());
    return values;
}

void closeLiveEndpoints() {
    const QVariantMap values = closedLiveEndpoints();
    for (auto it = values.begin(); it != values.end(); ++it)
        platform::Bundle::main().setInfoValue(it.key(), it.value());
}

bool writeBundleInfo(const QString& path, const QVariantMap& values) {
    QVariantMap info = closedLiveEndpoints();
    // Laid over the closed addresses second, so a caller's value wins where both have the key.
    for (auto it = values.begin(); it != values.end(); ++it)
        info.insert(it.key(), it.value());
    // QSaveFile puts the file in place only on commit(), so a reader never meets half of it.
    // commit() also reports an earlier failed write.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(platform::Json::write(info));
    return file.commit();
}

} // namespace qvtest
