/*
 * Queues description loads by location, starts them within the limits and turns each document into
 * devices. add() joins or queues a load and pump() starts what may run; start() reads on a global
 * queue and hands the reply to finished() on the main thread, which frees the slot, pumps again
 * and sends the parse to a global queue. Devices that parse reach the callback on the main thread.
 * The instance must be owned by a shared_ptr, since queued work refers to it through
 * weak_from_this().
 */
#include "Netvane/UPNPDescriptionLoads.h"

#include "Netvane/UPNPLog.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QUrl>

#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Every live instance's cancellation, cancelled together when the application object
// goes: a load blocked on a silent host must not keep a worker busy past the exit.
std::mutex gCancellationsMutex;
// Allocated and not deleted, so the list outlives static destruction and can still be used late in
// the exit. Callers hold gCancellationsMutex.
std::vector<std::weak_ptr<UPNPCancellation>>& cancellations() {
    static auto* list = new std::vector<std::weak_ptr<UPNPCancellation>>();
    return *list;
}

void cancelEveryLoad() {
    std::vector<std::weak_ptr<UPNPCancellation>> list;
    {
        std::lock_guard lock(gCancellationsMutex);
        // The list is taken out under the lock and cancelled after it, so cancel() does not run
        // with the mutex held.
        list.swap(cancellations());
    }
    for (const auto& weak : list)
        if (auto cancellation = weak.lock())
            cancellation->cancel();
}

void registerCancellation(const std::shared_ptr<UPNPCancellation>& cancellation) {
    static std::once_flag once;
    std::call_once(once, [] { qAddPostRoutine(cancelEveryLoad); });
    std::lock_guard lock(gCancellationsMutex);
    auto& list = cancellations();
    // Instances that are gone leave expired entries; dropping them here keeps the list from
    // growing with each new instance.
    std::erase_if(list, [](const std::weak_ptr<UPNPCancellation>& weak) { return weak.expired(); });
    list.push_back(cancellation);
}

void logFailure(const SSDPDevicePtr& entry, const std::optional<platform::Error>& error) {
    UPNPLogWarning(u"error loading description for device %1: %2, ignoring"_s.arg(
        entry->USN(), error ? error->localizedDescription() : QString()));
}

// Lower case and without the port, so "NAS" and "nas" count as one host, as do two ports of it.
QString hostOf(const QString& location) { return QUrl(location).host().toLower(); }

} // namespace

UPNPDescriptionLoads::UPNPDescriptionLoads(Loaded loaded)
    : m_loaded(std::move(loaded))
    , m_cancellation(std::make_shared<UPNPCancellation>()) {
    registerCancellation(m_cancellation);
}

UPNPDescriptionLoads::~UPNPDescriptionLoads() { cancel(); }

void UPNPDescriptionLoads::cancel() { m_cancellation->cancel(); }

void UPNPDescriptionLoads::add(const SSDPDevicePtr& entry) {
    if (m_cancellation->isCancelled())
        return;
    const QString location = entry->location();
    if (const LoadPtr shared = m_byLocation.value(location)) {
        shared->entries.append(entry);
        return;
    }
    auto load = std::make_shared<Load>(Load{location, hostOf(location), {entry}});
    m_byLocation.insert(location, load);
    m_waiting.push_back(load);
    pump();
}

void UPNPDescriptionLoads::pump() {
    if (m_cancellation->isCancelled())
        return;
    for (auto it = m_waiting.begin(); it != m_waiting.end() && m_running < maximumLoads;) {
        const LoadPtr load = *it;
        // A host at its limit is passed over, not waited for: with A, A, A, B waiting and all
        // slots free, the first two A loads and B start, and the third A stays.
        if (m_runningByHost.value(load->host) >= maximumLoadsPerHost) {
            ++it;
            continue;
        }
        it = m_waiting.erase(it);
        start(load);
    }
}

void UPNPDescriptionLoads::start(const LoadPtr& load) {
    ++m_running;
    ++m_runningByHost[load->host];
    std::weak_ptr<UPNPDescriptionLoads> weak = weak_from_this();
    UPNPHTTPClient::Request request;
    request.url = QUrl(load->location);
    request.timeout = UPNPHTTPClient::descriptionTimeout;
    request.cancellation = m_cancellation;
    platform::DispatchQueue::global()->async([weak, load, request, cancellation = m_cancellation] {
        const UPNPHTTPClient::Reply reply = UPNPHTTPClient::send(request);
        // A cancelled read ends here without finished(). The counters then stay raised, which no
        // longer matters because pump() starts nothing after a cancel.
        if (cancellation->isCancelled())
            return;
        platform::DispatchQueue::main()->async([weak, load, reply] {
            if (auto self = weak.lock())
                self->finished(load, reply);
        });
    });
}

void UPNPDescriptionLoads::finished(const LoadPtr& load, const UPNPHTTPClient::Reply& reply) {
    --m_running;
    if (--m_runningByHost[load->host] <= 0)
        m_runningByHost.remove(load->host);
    // Removed before the parse is queued, so add() can't append to load->entries while the worker
    // reads them; a later entry for this location starts a load of its own.
    m_byLocation.remove(load->location);
    pump();
    if (reply.error) {
        for (const auto& entry : std::as_const(load->entries)) {
            entry->setDescriptionFailed(true);
            logFailure(entry, reply.error);
        }
        return;
    }
    // Each entry parses the one document into a device of its own class.
    std::weak_ptr<UPNPDescriptionLoads> weak = weak_from_this();
    platform::DispatchQueue::global()->async([weak, load, body = reply.body, cancellation = m_cancellation] {
        const QUrl url(load->location);
        QList<UPNPDevicePtr> devices;
        for (const auto& entry : std::as_const(load->entries)) {
            auto device = UPNPDevice::deviceWithSSDPDevice(entry);
            std::optional<platform::Error> error;
            if (device->parseDescriptionData(body, url, &error)) {
                devices.append(device);
            } else {
                entry->setDescriptionFailed(true);
                logFailure(entry, error);
            }
        }
        if (cancellation->isCancelled() || devices.isEmpty())
            return;
        platform::DispatchQueue::main()->async([weak, devices] {
            if (auto self = weak.lock())
                for (const auto& device : devices)
                    self->m_loaded(device);
        });
    });
}
