/*
 * Reads the identifiers built into an executable and derives one instance identifier from them.
 * KELReadExecutableIdentity tries the file as ELF and otherwise walks it as Mach-O; both paths
 * fill the same structure, and an empty slice list means refusal. The model's create() runs the
 * reading step, then the hashing step over the resulting map, and only then fills in the icon,
 * install identifier and bundle identifier.
 */
#include "crashsdk/keel/KELApplicationIdentiferModel.h"

#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/keel/KELElfIdentity.h"
#include "crashsdk/keel/KELHex.h"

#include <sys/utsname.h>

namespace {

KELExecutableIdentity machOIdentity(const FLTMachOFile& file) {
    KELExecutableIdentity identity;
    FLTMachOFileEnumerateSlices(file, [&](FLTMachOSlice& slice) {
        FLTMachOSliceEnumerateLoadCommands(slice, [&](const FLTMachOLoadCommand& command) {
            if (command.cmd == FLTMachOLoadCommandUUID) {
                // A slice without a readable UUID adds no entry, so a file where no slice has one
                // ends up refused.
                if (const auto uuid = FLTMachOGetUUID(command))
                    identity.slices.append({QString::fromLatin1(FLTMachOSliceGetArchitectureName(slice)), *uuid});
            } else if (command.cmd == FLTMachOLoadCommandVersionMinMacOSX ||
                       command.cmd == FLTMachOLoadCommandVersionMinIPhoneOS) {
                // These fields belong to the whole file, so with several slices the last version
                // command met wins. One too short to read gives 0.0.0.
                identity.minimumSDK = FLTMachOGetMinimumOSVersion(command).value_or(FLTMachOVersion{});
                identity.builtSDK = FLTMachOGetSDKVersion(command).value_or(FLTMachOVersion{});
            }
        });
    });
    return identity;
}

} // namespace

std::optional<KELExecutableIdentity> KELReadExecutableIdentity(const QString& path, bool runningMachine) {
    FLTMachOFile file;
    if (!FLTMachOFileOpen(&file, path.toLocal8Bit().constData()))
        return std::nullopt;
    KELExecutableIdentity identity;
    // An ELF file without a build-id is not retried as Mach-O; its slice list stays empty and it
    // is refused below.
    if (const auto elf = KELElfReadIdentity(file.base, size_t(file.size))) {
        if (!elf->buildId.isEmpty()) {
            utsname facts{};
            // If uname fails, the name from the ELF header is used instead.
            const QString architecture =
                runningMachine && ::uname(&facts) == 0 ? QString::fromUtf8(facts.machine) : elf->architecture;
            identity.slices.append({architecture, QString::fromLatin1(elf->buildId.toHex())});
            identity.minimumSDK = elf->minimumOS.value_or(FLTMachOVersion{});
        }
    } else {
        identity = machOIdentity(file);
    }
    // Closed before the check, so a refused file is released too.
    FLTMachOFileClose(&file);
    if (identity.slices.isEmpty())
        return std::nullopt;
    return identity;
}

QString KELInstanceIdentifierForMap(const QMap<QString, QString>& architectureUUIDMap) {
    QString joined;
    for (const QString& uuid : architectureUUIDMap) // QMap iterates its keys in order
        joined += uuid;
    return KELSHA1HexStringFromData(joined.toUtf8());
}

std::shared_ptr<KELApplicationIdentiferModel> KELApplicationIdentiferModel::create(const QString& installID,
                                                                                   const QString& executable) {
    auto model = std::make_shared<KELApplicationIdentiferModel>();
    // The order matters: the second step hashes the map that the first one fills, and is skipped
    // when the first fails.
    if (!model->computeExecutableInfo(executable) || !model->computeInstanceIdentifier())
        return nullptr;
    model->icon_ = KELAppIconUtility().applicationIcon();
    model->installID_ = installID;
    model->bundleIdentifier_ = KELApplicationGetEscapedBundleIdentifier();
    return model;
}

bool KELApplicationIdentiferModel::computeExecutableInfo(const QString& executable) {
    const std::optional<KELExecutableIdentity> identity = KELReadExecutableIdentity(executable, true);
    if (!identity)
        return false;
    // Two slices with the same architecture name leave one entry, the later one, and only that one
    // reaches the instance identifier.
    for (const auto& [architecture, uuid] : identity->slices)
        architectureUUIDMap_.insert(architecture, uuid);
    minimumSDK_ = identity->minimumSDK;
    builtSDK_ = identity->builtSDK;
    return true;
}

bool KELApplicationIdentiferModel::computeInstanceIdentifier() {
    instanceIdentifier_ = KELInstanceIdentifierForMap(architectureUUIDMap_);
    return true;
}
