#pragma once
// Shared helpers of the libraries tests: results collected from any thread, files
// written into the test's temporary folder.

#include "catalogue/QVFileProtocol.h"
#include "libraries/QVLibraryProtocol.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace qvtest {

// The one answer of a hash, size or read, from whatever thread it comes.
template <typename... Values>
struct Answer {
    std::mutex mutex;
    int calls = 0;
    std::tuple<Values...> values;

    auto completion() {
        return [this](const Values&... received) {
            std::lock_guard lock(mutex);
            ++calls;
            values = std::tuple<Values...>(received...);
        };
    }
    // A bound on a hang: a sanitized build on a loaded machine has answered after more than
    // 10 s, and an answer that comes once the test has given up writes into a freed one.
    bool wait(int timeoutMs = 60000);
    template <size_t I>
    auto get() {
        std::lock_guard lock(mutex);
        return std::get<I>(values);
    }
};

using HashAnswer = Answer<quint64, qint64, std::optional<platform::Error>>;
using SizeAnswer = Answer<qint64, std::optional<platform::Error>>;
using DataAnswer = Answer<std::optional<QByteArray>, std::optional<platform::Error>>;

// A new folder under the test root, empty.
QString freshFolder(const QString& name);
// Writes `data` to `path`; returns the path.
QString writeFile(const QString& path, const QByteArray& data);
// The test pattern: byte i is (i * 31 + 7) mod 256.
QByteArray patternBytes(qint64 size);
QString descriptionOf(const std::optional<platform::Error>& error);

// A library that answers only its title and type.
class FakeLibrary : public QVLibraryProtocol {
public:
    FakeLibrary(QString title, qint64 type, QString className = QStringLiteral("FakeLibrary"))
        : m_title(std::move(title)), m_type(type), m_className(std::move(className)) {}
    QString className() const override { return m_className; }
    QString libraryTitle() const override { return m_title; }
    qint64 libraryType() const override { return m_type; }
    void groupWithId(const QString&, const GroupCompletion& completion) override { completion(nullptr, std::nullopt); }
    void itemsInGroup(const std::shared_ptr<QVGroup>&, const std::shared_ptr<QVSection>&, const QVariant&,
                      const ItemsCompletion& completion) override {
        completion(std::nullopt, {}, std::nullopt);
    }
    std::optional<QString> libraryID() const override { return id; }
    std::optional<bool> isRemote() const override { return remote; }

    std::optional<QString> id;
    std::optional<bool> remote;

private:
    QString m_title;
    qint64 m_type;
    QString m_className;
};

} // namespace qvtest

#include "tests/support/TestHelpers.h"

template <typename... Values>
bool qvtest::Answer<Values...>::wait(int timeoutMs) {
    return qvtest::waitUntil(
        [this] {
            std::lock_guard lock(mutex);
            return calls > 0;
        },
        std::chrono::milliseconds(timeoutMs));
}
