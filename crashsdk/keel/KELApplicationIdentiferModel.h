#pragma once
// The identity of this build of the application: one entry per architecture of the
// executable with its identifier, an instance identifier made of them, the minimum and
// SDK OS versions, and the application's icon. Made once at start.
//
// The executable here is ELF: its GNU build-id (40 digits) under the machine's name
// stands for a Mach-O slice's UUID, the minimum OS comes from its ABI note and the SDK
// version is 0.0.0. Mach-O files are read too (keelctl identity), over their bytes.
// Immutable after creation; any thread.

#include "crashsdk/keel/FLTMachO.h"
#include "crashsdk/keel/KELIcon.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

struct KELExecutableIdentity {
    QList<std::pair<QString, QString>> slices; // architecture, identifier; in file order
    FLTMachOVersion minimumSDK;
    FLTMachOVersion builtSDK;
};

// The identity of an ELF or Mach-O file, or nothing when it is refused: unreadable, not a
// regular file of at least 16 bytes, or without any identifier. `runningMachine` names an
// ELF file's one slice by this machine (uname) rather than by its header.
std::optional<KELExecutableIdentity> KELReadExecutableIdentity(const QString& path, bool runningMachine = false);
// SHA-1 of the identifiers in the order of their architecture names.
QString KELInstanceIdentifierForMap(const QMap<QString, QString>& architectureUUIDMap);

class KELApplicationIdentiferModel {
public:
    // Nothing when the executable cannot be read or carries no identifier.
    static std::shared_ptr<KELApplicationIdentiferModel> create(const QString& installID,
                                                               const QString& executable = QStringLiteral("/proc/self/exe"));

    [[nodiscard]] const QMap<QString, QString>& architectureUUIDMap() const { return architectureUUIDMap_; }
    [[nodiscard]] const QString& installID() const { return installID_; }
    [[nodiscard]] std::shared_ptr<KELIcon> icon() const { return icon_; }
    [[nodiscard]] const QString& bundleIdentifier() const { return bundleIdentifier_; }
    [[nodiscard]] const QString& instanceIdentifier() const { return instanceIdentifier_; }
    [[nodiscard]] FLTMachOVersion builtSDK() const { return builtSDK_; }
    [[nodiscard]] FLTMachOVersion minimumSDK() const { return minimumSDK_; }
    [[nodiscard]] QString builtSDKString() const { return FLTMachOVersionString(builtSDK_); }
    [[nodiscard]] QString minimumSDKString() const { return FLTMachOVersionString(minimumSDK_); }

    bool computeExecutableInfo(const QString& executable);
    bool computeInstanceIdentifier();

private:
    QMap<QString, QString> architectureUUIDMap_;
    QString installID_;
    std::shared_ptr<KELIcon> icon_;
    QString bundleIdentifier_;
    QString instanceIdentifier_;
    FLTMachOVersion builtSDK_;
    FLTMachOVersion minimumSDK_;
};
