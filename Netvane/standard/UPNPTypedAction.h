#pragma once
// The one path of every typed action operation of the standard service classes: inputs
// turned into text by their value kind, outputs collected into holders and read back by
// their kind after the call (0 or false after a failed one). Stateless; runs on the caller's
// thread and blocks it for the SOAP exchange.

#include "Netvane/UPNPService.h"

#include <variant>
#include <vector>

struct UPNPTypedOutput {
    QString name;
    std::variant<quint32*, qint32*, quint16*, qint16*, quint8*, bool*, QString*> holder;
};

inline QString UPNPInputText(quint32 value) { return QString::number(value); }
inline QString UPNPInputText(qint32 value) { return QString::number(value); }
inline QString UPNPInputText(quint16 value) { return QString::number(value); }
inline QString UPNPInputText(qint16 value) { return QString::number(value); }
inline QString UPNPInputText(quint8 value) { return QString::number(value); }
inline QString UPNPInputText(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
inline QString UPNPInputText(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }

// Inputs: nothing for an action without inputs. Outputs: nothing for an action without outputs.
bool UPNPCallTypedAction(UPNPService& service, const QString& action, const std::optional<QStringList>& inputs,
                         const std::optional<std::vector<UPNPTypedOutput>>& outputs,
                         std::optional<platform::Error>* error);
