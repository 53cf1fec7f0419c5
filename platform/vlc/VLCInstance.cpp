/*
 * Makes libvlc instances from argument lists and keeps one of them for the whole process. shared()
 * hands out the kept instance while its arguments match and goes through create() otherwise;
 * preload() goes through shared() and then makes one short-lived player. create() and preload()
 * each hold a WorkScope and give up when it is not admitted.
 */
#include "platform/vlc/VLCInstance.h"

#include "platform/vlc/VLCWork.h"

#include <vlc/vlc.h>

#include <mutex>
#include <vector>

namespace platform::vlc {

std::shared_ptr<Instance> Instance::create(const QStringList& arguments, QString* error) {
    // Making an instance loads libvlc's modules: not while the process ends.
    const WorkScope work;
    if (!work.admitted()) {
        if (error)
            *error = QStringLiteral("the program is ending");
        return nullptr;
    }
    std::vector<QByteArray> bytes;
    bytes.reserve(arguments.size());
    for (const QString& argument : arguments)
        bytes.push_back(argument.toUtf8());
    // Holds bare pointers into `bytes`, which must therefore be complete by now and outlive
    // libvlc_new().
    std::vector<const char*> argv;
    for (const QByteArray& argument : bytes)
        argv.push_back(argument.constData());
    libvlc_instance_t* handle = libvlc_new(static_cast<int>(argv.size()), argv.data());
    if (!handle) {
        if (error) {
            const char* message = libvlc_errmsg();
            *error = message ? QString::fromUtf8(message) : QStringLiteral("libvlc could not start");
        }
        return nullptr;
    }
    return std::shared_ptr<Instance>(new Instance(handle, arguments));
}

Instance::Instance(libvlc_instance_t* handle, QStringList arguments)
    : m_handle(handle), m_arguments(std::move(arguments)) {}

Instance::~Instance() {
    libvlc_release(m_handle);
}

} // namespace platform::vlc

std::shared_ptr<platform::vlc::Instance> platform::vlc::Instance::shared(const QStringList& arguments, QString* error) {
    static std::mutex mutex;
    // Never destroyed: libvlc may still be loaded ahead or used on a worker while the
    // process exits, and the exit's destructors would release the instance under it.
    static auto* const kept = new std::shared_ptr<Instance>;
    std::lock_guard lock(mutex);
    // The lists are compared element by element: the same arguments in another order count as
    // different.
    if (*kept && (*kept)->arguments() == arguments)
        return *kept;
    auto made = create(arguments, error);
    // A failed creation leaves the earlier instance kept, and the next call tries again.
    if (made)
        *kept = made;
    return made;
}

bool platform::vlc::Instance::preload(const QStringList& arguments) {
    // Covers the making of the player too, which create()'s own scope does not reach.
    const WorkScope work;
    if (!work.admitted())
        return false;
    const auto instance = shared(arguments);
    if (!instance)
        return false;
    libvlc_media_player_t* player = libvlc_media_player_new(instance->handle());
    if (player)
        libvlc_media_player_release(player);
    return player != nullptr;
}
