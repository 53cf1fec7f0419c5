#pragma once
// One libvlc instance, made from a list of start-up arguments. An unknown argument
// makes libvlc refuse to start: create() then gives nothing and the reason.
// Thread-safe: libvlc instances may be shared between threads.

#include <QString>
#include <QStringList>

#include <memory>

struct libvlc_instance_t;

namespace platform::vlc {

class Instance {
public:
    [[nodiscard]] static std::shared_ptr<Instance> create(const QStringList& arguments, QString* error = nullptr);
    // Loads the engine ahead of the first player: an instance with `arguments` and one
    // media player, both released at once. Any thread; false when libvlc refused.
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
