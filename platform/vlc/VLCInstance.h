#pragma once
// One libvlc instance, made from a list of start-up arguments. An unknown argument
// makes libvlc refuse to start: create() then gives nothing and the reason, and so it
// does once the process's end has begun (VLCWork.h).
// Thread-safe: libvlc instances may be shared between threads.

#include <QString>
#include <QStringList>

#include <memory>

struct libvlc_instance_t;

namespace platform::vlc {

class Instance {
public:
    [[nodiscard]] static std::shared_ptr<Instance> create(const QStringList& arguments, QString* error = nullptr);
    // The process's kept instance when it was made with `arguments`, else a new one that
    // becomes the kept one (the one it replaces lives on with its holders). Players and
    // probes that start with the same arguments so share one warm instance. A caller
    // that comes while another makes the instance waits for it.
    [[nodiscard]] static std::shared_ptr<Instance> shared(const QStringList& arguments, QString* error = nullptr);
    // Loads the engine ahead of the first player: the kept instance for `arguments`
    // (made now when needed) and one media player, released at once. Any thread; false
    // when libvlc refused.
    static bool preload(const QStringList& arguments);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    libvlc_instance_t* handle() const { return m_handle; }
    const QStringList& arguments() const { return m_arguments; }

private:
    Instance(libvlc_instance_t* handle, QStringList arguments);

    libvlc_instance_t* m_handle;
    QStringList m_arguments;
};

} // namespace platform::vlc
