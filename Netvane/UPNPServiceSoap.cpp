// The SOAP action calls of UPNPService.

#include "Netvane/UPNPError.h"
#include "Netvane/UPNPHTTPClient.h"
#include "Netvane/UPNPService.h"
#include "Netvane/UPNPSoapErrorParser.h"
#include "Netvane/UPNPSoapParser.h"
#include "Netvane/UPNPStringExtensions.h"

using namespace Qt::StringLiterals;

namespace {

// The value is escaped but the name is written as it is, so names must already be valid XML names.
// An empty value still gets its element.
void appendArgument(QString& body, const QString& name, const QString& value) {
    if (value.isEmpty())
        body += u"<%1></%1>"_s.arg(name);
    else
        body += u"<"_s + name + u">"_s + UPNPEscapeXML(value) + u"</"_s + name + u">"_s;
}

} // namespace

bool UPNPService::callActionWithNameArguments(const QString& action, const UPNPOrderedDictionary& arguments,
                                              const UPNPReturnValues* returnValues,
                                              std::optional<platform::Error>* error) {
    return callActionWithName(action, &arguments, nullptr, returnValues, error);
}

bool UPNPService::callActionWithNameArgumentsFromArray(const QString& action,
                                                       const std::optional<QStringList>& arguments,
                                                       const UPNPReturnValues* returnValues,
                                                       std::optional<platform::Error>* error) {
    // Absent arguments become a null pointer, and the action is then sent with no argument
    // elements. An empty list differs: for a known action it must match the number of inputs.
    return callActionWithName(action, nullptr, arguments ? &*arguments : nullptr, returnValues, error);
}

// Builds the envelope, posts it to controlURL() and reads the reply, blocking until it is there.
// Argument names come from the loaded description when it knows the action, otherwise from the
// dictionary's keys. False means `error` was handed to the failing step to fill; a null
// `returnValues` discards the output.
bool UPNPService::callActionWithName(const QString& actionName, const UPNPOrderedDictionary* arguments,
                                     const QStringList* argumentsFromArray, const UPNPReturnValues* returnValues,
                                     std::optional<platform::Error>* error) {
    const UPNPActionPtr action = actionWithName(actionName);
    QString body = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   u"<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                   u"xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"_s;
    body += u"<u:"_s + actionName + u" xmlns:u=\""_s + serviceType() + u"\">"_s;
    if (action && arguments) {
        // The description decides which arguments are sent and in what order; dictionary keys it
        // does not list are left out.
        for (const auto& argument : action->inputArguments())
            appendArgument(body, argument->name(), arguments->objectForKey(argument->name()));
    } else if (action && argumentsFromArray) {
        const auto inputs = action->inputArguments();
        // List values are matched to inputs by position, so the counts must agree: two values for
        // three inputs fail here, before anything is sent.
        if (inputs.size() != argumentsFromArray->size()) {
            UPNPSetError(error, UPNPMakeError(UPNPErrorArguments, u"Action %1 expects %2 arguments, %3 provided."_s.arg(
                                                                      actionName)
                                                                      .arg(inputs.size())
                                                                      .arg(argumentsFromArray->size())));
            return false;
        }
        for (qsizetype i = 0; i < inputs.size(); ++i)
            appendArgument(body, inputs[i]->name(), argumentsFromArray->at(i));
    } else if (arguments) {
        // For an action the description lacks, for example before loading, the dictionary's own
        // keys serve as names in the order keys() gives.
        for (const QString& key : arguments->keys())
            appendArgument(body, key, arguments->objectForKey(key));
    } else if (argumentsFromArray) {
        // A bare list carries no names, and without a description there is nowhere to take them
        // from.
        UPNPSetError(error, UPNPMakeError(UPNPErrorArguments,
                                          u"Can't figure argument names for unknown action %1."_s.arg(actionName)));
        return false;
    }
    body += u"</u:"_s + actionName + u"></s:Body></s:Envelope>"_s;

    // Encoded before the headers are made because CONTENT-LENGTH counts bytes, not characters: "é"
    // is one character but two bytes.
    const QByteArray bytes = body.toUtf8();
    UPNPHTTPClient::Request request;
    request.method = "POST";
    request.url = controlURL();
    // SOAPACTION is the quoted service type, "#" and the action name; both must agree with the
    // action element and its namespace in the body.
    request.headers = {
        {"SOAPACTION", '"' + serviceType().toUtf8() + '#' + actionName.toUtf8() + '"'},
        {"CONTENT-LENGTH", QByteArray::number(bytes.size())},
        {"CONTENT-TYPE", "text/xml;charset=\"utf-8\""},
    };
    request.body = bytes;
    request.bodyLimit = UPNPHTTPClient::soapBodyLimit;
    const UPNPHTTPClient::Reply reply = UPNPHTTPClient::send(request);
    // No usable reply came back, so this is checked before status and body.
    if (reply.error) {
        UPNPSetError(error, *reply.error);
        return false;
    }
    if (reply.status != 200) {
        // A fault in the body tells more than the status, so it is preferred. An empty body, or
        // one that yields no fault, falls back to the status code error.
        std::optional<platform::Error> fault;
        if (!reply.body.isEmpty())
            fault = UPNPSoapErrorParser::parseErrorWithData(reply.body);
        UPNPSetError(error, fault ? *fault
                                  : UPNPMakeError(UPNPErrorInvalidHTTPStatus,
                                                  u"Invalid HTTP response status code %1."_s.arg(reply.status)));
        return false;
    }
    // Status 200 without a body is a success with no output; the caller's strings stay untouched.
    if (reply.body.isEmpty())
        return true;
    // Collected locally first, so a reply that fails to parse changes none of the caller's
    // strings.
    QHash<QString, QString> output;
    if (!UPNPSoapParser::parseData(reply.body, actionName, &output, error))
        return false;
    if (returnValues)
        for (auto it = output.cbegin(); it != output.cend(); ++it)
            if (QString* holder = returnValues->value(it.key()))
                holder->append(it.value());
    return true;
}
