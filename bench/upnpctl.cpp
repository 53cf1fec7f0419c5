// upnpctl: the UPnP control point from the command line, to try the kit as a new user would.
//
//   upnpctl discover [--seconds N]
//       found<TAB>USN<TAB>class<TAB>root|-<TAB>friendlyName<TAB>location, removed<TAB>USN
//   upnpctl browse LOCATION [ID]
//       container|item<TAB>id<TAB>title<TAB>itemType<TAB>primary resource URI (children of ID, "0")
//   upnpctl call LOCATION SERVICE_TYPE ACTION [NAME=VALUE...]
//       NAME=VALUE per out argument
//   upnpctl events LOCATION SERVICE_TYPE [--seconds N]
//       "event", then sorted NAME=VALUE lines, per NOTIFY
// A failing command prints error<TAB>domain<TAB>code<TAB>underlying code<TAB>message and exits 1.
// Discovery multicasts on the machine's network unless QV_UPNP_DISCOVERY=off.

#include "Netvane/UPNPError.h"
#include "Netvane/UPNPLog.h"
#include "Netvane/UPNPManager.h"
#include "Netvane/UPNPMediaServerObject.h"
#include "Netvane/standard/UPNPStandardDevices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The line and its newline go out in one write and are flushed at once, so a program reading
// through a pipe sees each device or event as it is reported, not when the buffer fills.
void out(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Gives back the exit code, so a command can end with `return fail(...)`.
int fail(const platform::Error& error) {
    // An error may have nothing underlying it. The column then prints 0, which keeps the number of
    // fields the same.
    const auto underlying = UPNPUnderlyingError(error);
    // The message goes in last because each chained arg() searches the text built so far: a "%4"
    // in the message would be replaced if another arg() followed it.
    out(u"error\t%1\t%2\t%3\t%4"_s.arg(error.domain())
            .arg(error.code())
            .arg(underlying ? underlying->code() : 0)
            .arg(error.localizedDescription()));
    return 1;
}

// Goes to stderr so that stdout carries just result lines. Exit code 2 tells a wrong command line
// from a command that failed, which gives 1.
int usage() {
    std::fprintf(stderr, "usage: upnpctl discover [--seconds N]\n"
                         "       upnpctl browse LOCATION [ID]\n"
                         "       upnpctl call LOCATION SERVICE_TYPE ACTION [NAME=VALUE...]\n"
                         "       upnpctl events LOCATION SERVICE_TYPE [--seconds N]\n");
    return 2;
}

// Blocks the caller while this thread's events are still handled. The timer is armed before
// exec(), since nothing after exec() runs until the loop has quit; 2.5 seconds becomes 2500 ms.
void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes the option and its value out of the list, so the positional arguments keep their indexes
// wherever the option stood: "--seconds 3 LOCATION TYPE" leaves LOCATION at 0 and TYPE at 1. With
// no value after it, the list is left as it was and the fallback applies.
double secondsOption(QStringList& arguments, double fallback) {
    const qsizetype at = arguments.indexOf(u"--seconds"_s);
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    const double seconds = arguments.at(at + 1).toDouble();
    arguments.remove(at, 2);
    return seconds > 0 ? seconds : fallback;
}

// One observer serves two commands: discover() registers it with the manager, events() with a
// single service. Its lines appear while runFor() is running.
struct Printer : UPNPObserver, UPNPServiceObserver {
    void UPNPManagerDidFindDevice(UPNPManager&, const UPNPDevicePtr& device) override {
        // The five strings go in with a single arg() call, which does not search inserted text
        // again, so a "%" in a friendly name is printed as it stands.
        out(u"found\t%1\t%2\t%3\t%4\t%5"_s.arg(device->USN(), device->className(),
                                                 device->isRootDevice() ? u"root"_s : u"-"_s, device->friendlyName(),
                                                 device->location()));
    }
    void UPNPManagerDidRemoveDevice(UPNPManager&, const UPNPDevicePtr& device) override {
        out(u"removed\t"_s + device->USN());
    }
    void UPnPEventEvents(UPNPService&, const UPNPEventMap& events) override {
        out(u"event"_s);
        // Nothing is sorted here: the order of the lines is the map's own iteration order.
        for (auto it = events.cbegin(); it != events.cend(); ++it)
            out(it.key() + u'=' + it.value());
    }
};

// A device read from its description URL.
UPNPDevicePtr deviceAt(const QString& location, std::optional<platform::Error>* error) {
    // Registered before the device is made and its description read, since browse() relies on
    // getting the service back as its specific class.
    registerStandardUPnPTypes();
    // A hand-made entry with a fixed identifier takes the place of a discovered one, so the
    // commands that name a LOCATION need no discovery run first.
    auto entry = std::make_shared<SSDPDevice>(u"uuid:upnpctl"_s);
    entry->setLocation(location);
    auto device = UPNPDevice::deviceWithSSDPDevice(entry);
    if (!device->loadDescription(error))
        return nullptr;
    return device;
}

UPNPServicePtr serviceAt(const QString& location, const QString& type, std::optional<platform::Error>* error) {
    const auto device = deviceAt(location, error);
    if (!device)
        return nullptr;
    auto service = device->serviceWithType(type);
    // The description was read without failure, so no error has been set yet. It is made here
    // because call() and events() dereference the error as soon as they get a null service.
    if (!service)
        *error = UPNPMakeError(UPNPErrorArguments, u"No loadable service %1 at %2"_s.arg(type, location));
    return service;
}

// Takes the list by value because secondsOption() edits it. Finding no device is no failure: the
// exit code is 0 all the same.
int discover(QStringList arguments) {
    const double seconds = secondsOption(arguments, 5);
    auto manager = UPNPManager::sharedManager();
    auto printer = std::make_shared<Printer>();
    // Registered before discovery starts, so that the first devices found are printed too.
    manager->addObserver(printer);
    manager->startDiscoveringDevices();
    runFor(seconds);
    manager->stopDiscoveringDevices();
    return 0;
}

int browse(const QStringList& arguments) {
    if (arguments.isEmpty())
        return usage();
    std::optional<platform::Error> error;
    // Null has two causes: serviceAt() failed and set the error, or the service exists but is of
    // another class and the error is still empty. That is why value_or() supplies a message below.
    const auto service = std::dynamic_pointer_cast<UPNPContentDirectoryService>(
        serviceAt(arguments.at(0), UPNPContentDirectoryService::typeName, &error));
    if (!service)
        return fail(error.value_or(UPNPMakeError(UPNPErrorArguments, u"not a content directory"_s)));
    // "0" is the root container of a UPnP content directory.
    const QString id = arguments.value(1, u"0"_s);
    quint32 start = 0;
    // Reads pages of up to 100 children. With 250 children the requests start at 0, 100 and 200,
    // and the loop ends when start reaches 250.
    for (;;) {
        QString result;
        quint32 returned = 0;
        quint32 total = 0;
        if (!service->browseWithObjectID(id, u"BrowseDirectChildren"_s, u"*"_s, start, 100, QString(), &result,
                                         &returned, &total, nullptr, &error))
            return fail(*error);
        const auto objects = UPNPMediaServerObjectParser::parseString(result, &error);
        if (!objects)
            return fail(*error);
        for (const auto& object : *objects) {
            // A container is no UPNPMediaServerItem, so the cast gives null and its line ends with
            // type 0 and an empty URI, keeping five columns.
            const auto item = std::dynamic_pointer_cast<UPNPMediaServerItem>(object);
            const auto primary = item ? item->primaryResource() : nullptr;
            out(u"%1\t%2\t%3\t%4\t%5"_s.arg(object->isContainer() ? u"container"_s : u"item"_s, object->objectID(),
                                            object->title())
                    .arg(item ? item->itemType() : 0)
                    .arg(primary ? primary->URI() : QString()));
        }
        // Advances by what came, not by the 100 asked for, because a server may send shorter
        // pages. An empty page ends the loop even if the total promises more.
        start += returned;
        // Some servers report no total on their first page: stop there, keeping what came.
        if (returned == 0 || start >= total)
            return 0;
    }
}

int call(const QStringList& arguments) {
    if (arguments.size() < 3)
        return usage();
    std::optional<platform::Error> error;
    const auto service = serviceAt(arguments.at(0), arguments.at(1), &error);
    if (!service)
        return fail(*error);
    UPNPOrderedDictionary inputs;
    for (const QString& pair : arguments.mid(3)) {
        // Splits at the first "=", so "A=b=c" sets A to "b=c". An argument without "=" is a name
        // with an empty value.
        const qsizetype equals = pair.indexOf(u'=');
        inputs.setObject(equals < 0 ? QString() : pair.mid(equals + 1), equals < 0 ? pair : pair.left(equals));
    }
    const QString actionName = arguments.at(2);
    // An unknown action is not rejected here: the list of names stays empty, and the call below is
    // still made and gives the verdict.
    const auto action = service->actionWithName(actionName);
    QStringList names;
    if (action)
        for (const auto& argument : action->returnArguments())
            names.append(argument->name());
    // Sized once, before addresses are taken: `holders` keeps pointers into this list, so it must
    // not grow or be reallocated until the results are printed.
    QList<QString> values(names.size());
    UPNPReturnValues holders;
    for (qsizetype i = 0; i < names.size(); ++i)
        holders.insert(names[i], &values[i]);
    if (!service->callActionWithNameArguments(actionName, inputs, &holders, &error))
        return fail(*error);
    for (qsizetype i = 0; i < names.size(); ++i)
        out(names[i] + u'=' + values[i]);
    return 0;
}

int events(QStringList arguments) {
    // Removed before the size check, so that "--seconds 3" is not counted as LOCATION and
    // SERVICE_TYPE.
    const double seconds = secondsOption(arguments, 10);
    if (arguments.size() < 2)
        return usage();
    UPNPManager::sharedManager(); // the callback server
    std::optional<platform::Error> error;
    const auto service = serviceAt(arguments.at(0), arguments.at(1), &error);
    if (!service)
        return fail(*error);
    // Without this check the command would wait out its whole time in silence and still exit with
    // 0.
    if (!service->supportsEvents())
        return fail(UPNPMakeError(UPNPErrorArguments, u"The device refused the subscription"_s));
    auto printer = std::make_shared<Printer>();
    service->addObserver(printer);
    runFor(seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A variable that is set but empty counts as unset.
    UPNPSetLogLevel(qEnvironmentVariableIsEmpty("QV_UPNP_DEBUG") ? 40 : 10);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString command = arguments.takeFirst();
    if (command == u"discover"_s)
        return discover(arguments);
    if (command == u"browse"_s)
        return browse(arguments);
    if (command == u"call"_s)
        return call(arguments);
    if (command == u"events"_s)
        return events(arguments);
    return usage();
}
