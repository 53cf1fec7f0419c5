/*
 * Fetches the remote configuration and hands the subtitle key to the preferences. update() tests
 * the taken flag, then seals and sends the request from the main queue, and handleReply() judges
 * the answer. The two share only the flag, which is set by a usable reply alone, so a failed
 * attempt leaves the next update() free to ask again. Updates started before the first reply each
 * send their own request.
 */
#include "catalogue/QVConfig.h"

#include "catalogue/QVAPI.h"
#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"
#include "core/QVSubtitlesPreferences.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"

using namespace Qt::StringLiterals;

QVConfig::QVConfig(std::shared_ptr<QVAPI> api, QVRequestEnvelope::RandomSource random)
    : m_api(std::move(api))
    , m_random(std::move(random)) {}

QVConfig& QVConfig::shared() {
    // Created on first use and not deleted, so it stays valid for callers that run while the
    // process exits.
    static auto* config = new QVConfig();
    return *config;
}

void QVConfig::updateConfigIfNeeded(Completion completion) {
    shared().update(std::move(completion));
}

void QVConfig::update(Completion completion) {
    if (*m_taken) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    const platform::Bundle& bundle = platform::Bundle::main();
    const QVariantMap request{{u"id"_s, bundle.bundleIdentifier()}, {u"v"_s, bundle.version()}};
    // The block copies the members it needs instead of capturing this, so the object may be
    // destroyed before the block runs.
    platform::dispatchAsyncMain([taken = m_taken, api = m_api, random = m_random, request,
                                 completion = std::move(completion)] {
        const QByteArray sealed = QVRequestEnvelope::seal(platform::Json::write(request), random);
        (api ? api : QVAPI::sharedAPI())
            ->putData(sealed, u"/config"_s,
                      [taken, completion](const QByteArray& data, const std::optional<KDURLResponse>&,
                                          const std::optional<platform::Error>& error) {
                          handleReply(taken, data, error, completion);
                      });
    });
}

void QVConfig::handleReply(const Flag& taken, const QByteArray& data, const std::optional<platform::Error>& error,
                           const Completion& completion) {
    std::optional<platform::Error> result = error;
    if (!error) {
        const auto plain = QVRequestEnvelope::open(data);
        const auto parsed = plain ? platform::Json::parse(*plain) : std::nullopt;
        if (parsed && parsed->typeId() == QMetaType::QVariantMap) {
            *taken = true;
            // The flag is already set, so an object without "os-key", or with an empty one, still
            // counts as taken and leaves the provider's key untouched.
            const auto key = DictionaryQV::stringForKey(parsed->toMap(), u"os-key"_s);
            if (key && !key->isEmpty())
                QVSubtitlesPreferences::setKey(*key, u"OpenSubtitles"_s);
        } else {
            result = ErrorQV::qvErrorWithCode(QVErrorCodeServiceUnavailable);
        }
    }
    if (completion)
        completion(result);
}
