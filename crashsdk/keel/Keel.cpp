/*
 * Process-wide entry point of the kit: one shared object holds the install identity, the chosen
 * kits and the API key, and sets the settings manager going. Construction loads or makes the
 * install identifier, then builds the model and the manager, so both exist before start runs. The
 * first successful start checks the kits, initializes them in order and queues the conversation
 * with the service. Configuration and API key are read on first need from the bundle information
 * and cached under the private mutex, while the advertising token has its own lock.
 */
#include "crashsdk/Keel.h"

#include "crashsdk/base/KELBundle.h"
#include "crashsdk/base/KELJson.h"
#include "crashsdk/base/KELKitRegistry.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELQueue.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/keel/KELApplicationIdentiferModel.h"
#include "crashsdk/keel/KELSettingsOnboardingManager.h"
#include "crashsdk/network/FLTUserDefaults.h"

#include <QUuid>

#include <mutex>

using namespace Qt::StringLiterals;

const char* const KeelSDKIdentifier = "io.keel.sdk.mac";
const char* const KeelSDKVersion = "1.6.6";

namespace {

// Changing this key would make existing installs look like first installs.
const QString installIDKey = u"com.faultline.iuuid"_s;

} // namespace

// The advertising token, shared with the settings manager, which may outlive its Keel.
struct AdvertisingToken {
    mutable std::mutex mutex;
    QString value;
};

// The mutex guards kitClasses, keelConfig and APIKey. The identifiers, the model and the manager
// are set in the constructor and only read afterwards, so their getters take no lock.
struct Keel::Private {
    mutable std::mutex mutex;
    std::shared_ptr<AdvertisingToken> advertisingToken = std::make_shared<AdvertisingToken>();
    std::once_flag started;
    QList<KELKit*> kitClasses;
    std::optional<QVariantMap> keelConfig;
    QString APIKey;
    QString installID;
    bool isFirstInstall = false;
    QString executionIdentifier;
    std::shared_ptr<KELApplicationIdentiferModel> model;
    std::shared_ptr<KELSettingsOnboardingManager> manager;
};

Keel& Keel::sharedSDK() {
    // Allocated and never deleted, so no destructor runs at exit while another thread may still
    // hold the reference.
    static auto* shared = new Keel;
    return *shared;
}

Keel& Keel::with(const QList<KELKitArgument>& kits) {
    return sharedSDK().start(kits);
}

Keel::Keel()
    : d(std::make_unique<Private>()) {
    FLTUserDefaults& store = FLTUserDefaults::standardUserDefaults();
    const QVariant stored = store.objectForKeyByMigratingFromNSUserDefaults(installIDKey);
    d->installID = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    // A missing, non-string or empty stored value counts as a first install. The new identifier is
    // saved straight away so that the next launch can find it.
    if (d->installID.isEmpty()) {
        d->isFirstInstall = true;
        d->installID = KELCreateUUIDString();
        store.setObject(d->installID, installIDKey);
        store.synchronize();
    }
    // Made afresh on each construction and never stored: 32 lower-case hex digits without braces
    // or hyphens.
    d->executionIdentifier = QUuid::createUuid().toString(QUuid::Id128).toLower();
    d->model = KELApplicationIdentiferModel::create(d->installID);
    KELSettingsOnboardingManager::Options options;
    options.pinnedCertificates = KELSDKPinnedCertificates();
    // Captures the token's shared pointer, not this, so the callback outlives the Keel and still
    // sees later setAdvertisingToken calls.
    options.advertisingToken = [token = d->advertisingToken] {
        std::lock_guard lock(token->mutex);
        return token->value;
    };
    d->manager = KELSettingsOnboardingManager::create(d->model, std::move(options));
}

Keel::~Keel() = default;

Keel& Keel::start(const QList<KELKitArgument>& kits) {
    // An exception leaves the flag unset, so a later start tries again. An empty key returns
    // normally and uses up the one run, so setAPIKey has to come before the first start. A kit
    // must not call start while it is being initialized here, as the same flag would be entered
    // twice.
    std::call_once(d->started, [&] {
        const QString key = APIKey();
        if (key.isEmpty())
            return;
        QList<KELKit*> converted;
        // All arguments are checked before any kit is initialized, so a bad one throws with
        // nothing started.
        for (const KELKitArgument& argument : kits) {
            if (!argument.kit) {
                throw KELException(u"[Keel] It appears that \"%1\" is not a valid Keel Kit. Please make sure you only "
                                   u"pass Keel Kits to [Keel with:]."_s.arg(argument.description));
            }
            converted.append(argument.kit);
        }
        KELKit* faultline = KELKitRegistry::kitNamed(u"Faultline"_s);
        KELKit* tally = KELKitRegistry::kitNamed(u"Tally"_s);
        // Faultline brings Tally along when both are registered: a list of Faultline alone becomes
        // Faultline, Tally.
        if (faultline && tally && converted.contains(faultline) && !converted.contains(tally))
            converted.append(tally);
        {
            // Stored before the kits initialize, so kitClasses() is already complete for them. The
            // lock is dropped first because the mutex is not recursive and kitClasses() takes it.
            std::lock_guard lock(d->mutex);
            d->kitClasses = converted;
        }
        for (KELKit* kit : converted)
            kit->initializeIfNeeded();
        // The conversation runs off the caller's thread: start-up never waits on it.
        const QVariantMap versions = kitVersionsByKitBundleIdentifier();
        // The shared pointer and the copies keep the work valid whenever it runs.
        kel::runAtStartUp([manager = d->manager, key, versions] {
            manager->beginSettingsAndOnboardingOperationsWithAPIKey(key, versions);
        });
    });
    return *this;
}

void Keel::setDebug(bool debug) {
    KELLog::setDebug(debug);
}

bool Keel::debug() const {
    return KELLog::isDebug();
}

QList<KELKit*> Keel::kitClasses() const {
    std::lock_guard lock(d->mutex);
    return d->kitClasses;
}

// The bundle is read outside the lock, so two first callers may both do it and store their result.
// A failed check throws before anything is cached, and the next call checks again.
QVariantMap Keel::keelConfig() {
    {
        std::lock_guard lock(d->mutex);
        if (d->keelConfig)
            return *d->keelConfig;
    }
    const QVariantMap info = KELBundle::infoDictionary();
    if (info.isEmpty())
        throw KELException(u"[Keel] Cannot find Info.plist."_s);
    const QVariant keel = info.value(u"Keel"_s);
    if (keel.typeId() != QMetaType::QVariantMap)
        throw KELException(u"[Keel] Value of Info.plist key \"Keel\" must be a NSDictionary."_s);
    const QVariantMap config = keel.toMap();
    // Only logged, since start needs nothing but the key.
    if (config.value(u"Kits"_s).typeId() != QMetaType::QVariantList)
        KELLog::log(u"[Keel] [Keel] Value of Info.plist[Keel][Kits] should be a NSArray."_s);
    if (config.value(u"APIKey"_s).typeId() != QMetaType::QString)
        throw KELException(u"[Keel] Value of Info.plist[Keel][APIKey] must contain your Keel API Key."_s);
    std::lock_guard lock(d->mutex);
    d->keelConfig = config;
    return config;
}

QString Keel::APIKey() {
    {
        std::lock_guard lock(d->mutex);
        // A key given to setAPIKey wins over the bundle information; setting an empty one brings
        // the bundle's back.
        if (!d->APIKey.isEmpty())
            return d->APIKey;
    }
    // keelConfig takes the same mutex, so the lock above must be released by now.
    const QString key = keelConfig().value(u"APIKey"_s).toString();
    if (key.isEmpty()) {
        KELLog::log(u"[Keel] Keel API Key is nil! Keel won't work unless there is a valid API Key setup in Info.plist"_s);
        return {};
    }
    std::lock_guard lock(d->mutex);
    d->APIKey = key;
    return key;
}

void Keel::setAPIKey(const QString& key) {
    std::lock_guard lock(d->mutex);
    d->APIKey = key;
}

QString Keel::installID() const {
    return d->installID;
}

bool Keel::isFirstInstall() const {
    return d->isFirstInstall;
}

QString Keel::executionIdentifier() const {
    return d->executionIdentifier;
}

QString Keel::instanceIdentifier() const {
    return d->model ? d->model->instanceIdentifier() : QString();
}

QString Keel::advertisingToken() const {
    std::lock_guard lock(d->advertisingToken->mutex);
    return d->advertisingToken->value;
}

void Keel::setAdvertisingToken(const QString& token) {
    std::lock_guard lock(d->advertisingToken->mutex);
    d->advertisingToken->value = token;
}

QVariantMap Keel::settings() const {
    return d->manager->settingsModel()->settingsDictionary().value_or(QVariantMap());
}

QVariantMap Keel::kitVersionsByKitBundleIdentifier() const {
    QVariantMap versions;
    for (KELKit* kit : kitClasses())
        versions.insert(kit->bundleIdentifier(), kit->kitDisplayVersion());
    // Inserted last, so the kit's own version wins if another entry has the same identifier.
    versions.insert(KELSDK::identifier, KELSDK::version);
    if (KELLog::isDebug())
        KELLog::debug(u"[Keel] Initialized with kit versions: %1"_s.arg(QString::fromUtf8(KELJson::compact(versions))));
    return versions;
}

QVariantMap Keel::configurationDictionaryForKit(const KELKit& kit) {
    // The first entry whose KitName matches is used; without a match the result is empty.
    for (const QVariant& entry : keelConfig().value(u"Kits"_s).toList()) {
        const QVariantMap match = entry.toMap();
        if (match.value(u"KitName"_s).toString() != kit.kitClassName())
            continue;
        // "ObfuscatedKitInfo" is a JSON object in base 64 here; plain "KitInfo" keys win.
        QVariantMap result;
        const QByteArray scrambled = QByteArray::fromBase64(match.value(u"ObfuscatedKitInfo"_s).toString().toLatin1());
        if (const auto descrambled = KELJson::parse(scrambled); descrambled && descrambled->typeId() == QMetaType::QVariantMap)
            result = descrambled->toMap();
        // Replaces equal keys: decoded {a: 1, b: 2} with KitInfo {b: 3} gives {a: 1, b: 3}. Text
        // that does not decode to an object leaves KitInfo alone.
        result.insert(match.value(u"KitInfo"_s).toMap());
        return result;
    }
    return {};
}

QVariantMap Keel::configurationDictionaryForKitClass(const KELKit& kit) {
    return sharedSDK().configurationDictionaryForKit(kit);
}

std::shared_ptr<KELSettingsOnboardingManager> Keel::settingsAndOnboardingManager() const {
    return d->manager;
}

std::shared_ptr<KELApplicationIdentiferModel> Keel::applicationIdentifierModel() const {
    return d->model;
}
