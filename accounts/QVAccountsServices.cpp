/*
 * Lets the account views reach their services through replaceable functions. One instance, created
 * on first use, holds them; each accessor calls its function if set, else takes the shared object.
 * The function runs at every call, so a replacement counts from the next call on.
 */
#include "accounts/QVAccountsServices.h"

#include "catalogue/QVAPI.h"
#include "catalogue/QVDatabase.h"
#include "core/kd/KDImageStore.h"
#include "torrents/QVAutomaticDownloader.h"

namespace {

QVAccountsServices& instance() {
    static QVAccountsServices services;
    return services;
}

} // namespace

const QVAccountsServices& QVAccountsServices::current() {
    return instance();
}

// Replaces the whole set: functions left unset in the argument fall back to the shared objects
// again.
void QVAccountsServices::setCurrent(QVAccountsServices services) {
    instance() = std::move(services);
}

std::shared_ptr<QVAPI> QVAccountsServices::currentAPI() {
    return instance().api ? instance().api() : QVAPI::sharedAPI();
}

std::shared_ptr<QVSubscriptionStore> QVAccountsServices::currentStore() {
    return instance().store ? instance().store() : QVDatabase::sharedDatabase();
}

std::shared_ptr<QVAutomaticDownloader> QVAccountsServices::currentDownloader() {
    return instance().downloader ? instance().downloader() : QVAutomaticDownloader::sharedDownloader();
}

std::shared_ptr<KDImageStore> QVAccountsServices::currentImages() {
    return instance().images ? instance().images() : KDImageStore::sharedStore();
}

std::shared_ptr<QVDatabase> QVAccountsServices::currentDatabase() {
    return instance().database ? instance().database() : QVDatabase::sharedDatabase();
}
