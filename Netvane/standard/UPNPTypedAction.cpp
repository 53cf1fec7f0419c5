/*
 * Runs an action whose outputs are typed pointers. Text outputs go straight into the service call,
 * while each number or boolean gets a temporary string that is parsed into the caller's variable
 * after the call returns.
 */
#include "Netvane/standard/UPNPTypedAction.h"

#include <list>

namespace {

void store(const UPNPTypedOutput& output, const QString& text) {
    std::visit(
        [&](auto* pointer) {
            using P = std::remove_pointer_t<decltype(pointer)>;
            if constexpr (std::is_same_v<P, QString>) {
                (void)pointer; // string holders were filled by the call itself
            } else if (pointer) {
                // Values above 2147483647 need the 64-bit read for quint32. Smaller types keep
                // just the low bits: a parsed 65537 stored in a quint16 becomes 1.
                if constexpr (std::is_same_v<P, bool>)
                    *pointer = UPNPReadBool(text);
                else if constexpr (std::is_same_v<P, quint32>)
                    *pointer = static_cast<quint32>(static_cast<quint64>(UPNPReadInt64(text)));
                else
                    *pointer = static_cast<P>(static_cast<quint32>(UPNPReadInt32(text)));
            }
        },
        output.holder);
}

} // namespace

bool UPNPCallTypedAction(UPNPService& service, const QString& action, const std::optional<QStringList>& inputs,
                         const std::optional<std::vector<UPNPTypedOutput>>& outputs,
                         std::optional<platform::Error>* error) {
    // No output list passes a null holder map; an empty list passes an empty map.
    if (!outputs)
        return service.callActionWithNameArgumentsFromArray(action, inputs, nullptr, error);
    UPNPReturnValues holders;
    std::list<QString> temporaries; // stable addresses for number and boolean outputs
    // Indexed like outputs; null marks an entry with nothing to convert, either a text output or a
    // null pointer.
    std::vector<QString*> numberHolders(outputs->size(), nullptr);
    for (size_t i = 0; i < outputs->size(); ++i) {
        const UPNPTypedOutput& output = (*outputs)[i];
        if (auto* const* text = std::get_if<QString*>(&output.holder)) {
            if (*text)
                holders.insert(output.name, *text);
            continue;
        }
        const bool given = std::visit([](auto* pointer) { return pointer != nullptr; }, output.holder);
        if (!given)
            continue;
        temporaries.emplace_back();
        numberHolders[i] = &temporaries.back();
        holders.insert(output.name, numberHolders[i]);
    }
    const bool ok = service.callActionWithNameArgumentsFromArray(action, inputs, &holders, error);
    // Runs after a failed call too, so number and boolean variables are overwritten whatever ok
    // says.
    for (size_t i = 0; i < outputs->size(); ++i)
        if (numberHolders[i])
            store((*outputs)[i], *numberHolders[i]);
    return ok;
}
