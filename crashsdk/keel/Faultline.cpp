/*
 * Creates the kit's single instance, registers it with the kit registry and starts it at most
 * once. Registration happens inside the initializer of a function-local static, so concurrent
 * first callers still register one object. That object is never deleted, so the reference stays
 * valid until the process ends.
 */
#include "crashsdk/Faultline.h"

#include "crashsdk/base/KELKitRegistry.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/tally/Tally.h"

using namespace Qt::StringLiterals;

Faultline& Faultline::sharedInstance() {
    static Faultline* instance = [] {
        auto* made = new Faultline;
        KELKitRegistry::registerKit(*made);
        return made;
    }();
    return *instance;
}

QString Faultline::kitClassName() const {
    return u"Faultline"_s;
}

QString Faultline::bundleIdentifier() const {
    return u"com.faultline.mac"_s;
}

QString Faultline::kitDisplayVersion() const {
    return u"3.7.0"_s;
}

std::optional<QString> Faultline::kitBuildVersion() const {
    return u"102"_s;
}

bool Faultline::initializeIfNeeded() {
    start();
    return true;
}

void Faultline::start() {
    // The flag is read and set in one step, so of several callers one goes on to log and start
    // analytics. Later calls return here, and initializeIfNeeded() still answers true.
    if (started_.exchange(true))
        return;
    KELLog::log(u"[Faultline] Version %1 (%2)"_s.arg(kitDisplayVersion(), *kitBuildVersion()));
    KELLog::debug(u"[Faultline] Running on %1, %2 (%3)"_s.arg(KELHostGetModel(), KELHostGetOSDisplayVersion(),
                                                             KELHostGetOSBuildVersion()));
    // Until crash reports carry a beta token, analytics starts without one.
    if (KELKitRegistry::kitNamed(u"Tally"_s))
        Tally::sharedInstance().startWithBetaToken(std::nullopt);
}
