// qvlibs list [--seconds N]
// qvlibs items LIBRARY [--section ID] [--open INDEX]... [--pages N] [--size WxH]
// qvlibs resolve LIBRARY [same options] INDEX
// qvlibs play LIBRARY [same options] [--seconds N] INDEX
//
// list: after N s (default 3), per library: className<TAB>libraryID|-<TAB>type<TAB>title
// items: per item title<TAB>subtitle|-<TAB>itemType<TAB>imageURL|-<TAB>annotation|-,
//        after each page next<TAB>continuation|-
// resolve: the item's content URLs, one per line
// play: plays the item N s (default 5) with the headless VLC player
// A failure prints error<TAB>domain<TAB>code<TAB>text and exits 1.

#include "bench/qvlibs.h"

#include "core/QVKVCache.h"
#include "libraries/QVGroupItem.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLibrariesServices.h"
#include "libraries/QVLiveLibraries.h"
#include "libraries/QVAnnotation.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace qvlibs {

// The text is an argument and not the format, so a % in a title prints as it is. The flush lets a
// reader on a pipe follow line by line.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int fail(const platform::Error& error) {
    say(QStringList{u"error"_s, error.domain(), QString::number(error.code()), error.localizedDescription()}.join(u'\t'));
    return 1;
}

namespace {

int usage() {
    std::fprintf(stderr, "usage: qvlibs list [--seconds N]\n"
                         "       qvlibs items LIBRARY [--section ID] [--open INDEX]... [--pages N] [--size WxH]\n"
                         "       qvlibs resolve LIBRARY [options] INDEX\n"
                         "       qvlibs play LIBRARY [options] [--seconds N] INDEX\n");
    return 2;
}

platform::Error toolError(const QString& text) {
    return platform::Error::withDescription(u"qvlibs"_s, 1, text);
}

// Runs the event loop until `start` has called its completion, from whatever thread.
template <typename... Values, typename Start>
std::tuple<Values...> await(const Start& start) {
    // start gets a completion and must call it exactly once; without a call the wait does not end.
    // The result is a tuple, which callers unpack in the order of the completion's parameters.
    QEventLoop loop;
    auto result = std::make_shared<std::optional<std::tuple<Values...>>>();
    start(std::function<void(const Values&...)>([result, &loop](const Values&... values) {
        // The arguments are references that may end with the call, so they are copied here, on the
        // calling thread. The main queue then stores the copy, so result and loop are touched on
        // the main thread only.
        auto copy = std::make_tuple(values...);
        platform::DispatchQueue::main()->async([result, copy, &loop] {
            *result = copy;
            loop.quit();
        });
    }));
    // When the result is already in, quit() was called on a loop that was not running and is lost;
    // exec() would then wait for ever.
    if (!*result)
        loop.exec();
    return **result;
}

// Takes the library name first, then options and the index in any order; nullopt means usage. The
// arguments L --open 2 --open 0 5 give opens 2, 0 and index 5. An option without its value, a
// second index, or an index where none is wanted is refused.
std::optional<Options> parse(QStringList args, bool wantsIndex) {
    Options options;
    if (args.isEmpty())
        return std::nullopt;
    options.library = args.takeFirst();
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        const bool hasValue = !args.isEmpty();
        if (arg == u"--section"_s && hasValue)
            options.section = args.takeFirst();
        else if (arg == u"--open"_s && hasValue)
            options.opens << args.takeFirst().toInt();
        else if (arg == u"--pages"_s && hasValue)
            options.pages = std::max(1, args.takeFirst().toInt());
        else if (arg == u"--seconds"_s && hasValue)
            options.seconds = args.takeFirst().toDouble();
        else if (arg == u"--size"_s && hasValue) {
            const QStringList parts = args.takeFirst().split(u'x');
            options.size = QSize(parts.value(0).toInt(), parts.value(1).toInt());
        } else if (wantsIndex && !options.index && !arg.startsWith(u"--"_s))
            options.index = arg.toInt();
        else
            return std::nullopt;
    }
    if (wantsIndex && !options.index)
        return std::nullopt;
    return options;
}

// The hook is written into services before they are moved away, and the shared services are set
// before the classes are registered. list() and listing() call this before they touch the shared
// registry.
void startRegistry() {
    registerLibrariesServices();
    QVLibrariesRegistry::Services services;
    QVLiveLibraries::setLoaderHook(services);
    QVLibrariesRegistry::setSharedServices(std::move(services));
    QVLiveLibraries::registerLibraryClasses();
}

// Waits inside an event loop and not with a sleep, so that timers and queued completions go on
// being served.
void waitSeconds(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(qint64(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

int list(double seconds) {
    startRegistry();
    waitSeconds(seconds);
    for (const auto& library : QVLibrariesRegistry::sharedRegistry()->libraries())
        say(QStringList{library->className(), library->libraryID().value_or(u"-"_s),
                        QString::number(library->libraryType()), library->libraryTitle()}
                .join(u'\t'));
    return 0;
}

// Looks before it waits, up to 30 times with 0.1 s after each, so an unknown name costs about 3 s
// before null comes back. Class name or title must match exactly; the first match wins.
QVLibraryPtr findLibrary(const QString& name) {
    // The product service's libraries come a moment after the start.
    for (int attempt = 0; attempt < 30; ++attempt) {
        for (const auto& library : QVLibrariesRegistry::sharedRegistry()->libraries()) {
            if (library->className() == name || library->libraryTitle() == name)
                return library;
        }
        waitSeconds(0.1);
    }
    return nullptr;
}

QString itemLine(const QVItem& item, const QSize& size) {
    auto image = item.imageURLWithPreferredSize(QSizeF(size));
    if (!image)
        image = item.imageURL();
    QStringList badges;
    for (const auto& annotation : item.annotations().value_or(QList<std::shared_ptr<QVAnnotation>>()))
        badges << annotation->text();
    const QString subtitle = item.subtitle().value_or(QString());
    // Texts from outside go in as they are: joined, never used as a format.
    return QStringList{item.title(), subtitle.isEmpty() ? u"-"_s : subtitle, QString::number(item.itemType()),
                       image ? image->toString() : u"-"_s, badges.isEmpty() ? u"-"_s : badges.join(u", "_s)}
        .join(u'\t');
}

// Lists the pages of one group and section; returns the items or the error.
std::optional<QVItem::ItemList> listPages(QVLibraryProtocol& library, const std::shared_ptr<QVGroup>& group,
                                          const std::shared_ptr<QVSection>& section, const Options& options,
                                          bool print, std::optional<platform::Error>* error) {
    // Each page is asked for with the continuation of the one before, the first with an invalid
    // variant. The items run on across pages: with 20 per page and --pages 2, index 25 is the
    // sixth item of the second page.
    QVItem::ItemList all;
    QVariant continuation;
    for (int page = 0; page < options.pages; ++page) {
        const auto [items, next, failure] =
            await<std::optional<QVItem::ItemList>, QVariant, std::optional<platform::Error>>([&](auto done) {
                library.itemsInGroup(group, section, continuation, done);
            });
        // A failure on a later page gives up the earlier items too, though lines already printed
        // stay.
        if (failure) {
            *error = failure;
            return std::nullopt;
        }
        for (const auto& item : items.value_or(QVItem::ItemList())) {
            all << item;
            if (print)
                say(itemLine(*item, options.size));
        }
        if (print)
            say(u"next\t%1"_s.arg(next.isValid() ? next.toString() : u"-"_s));
        if (!next.isValid())
            break;
        continuation = next;
    }
    return all;
}

std::shared_ptr<QVSection> sectionOf(const std::shared_ptr<QVGroup>& group, const QString& wanted) {
    const auto sections = group ? group->sections().value_or(QVGroup::SectionList()) : QVGroup::SectionList();
    // With no wanted id the first section is taken, or null if there is none. An id the group does
    // not list still gets a section made from it, so the library is asked for it all the same.
    for (const auto& section : sections) {
        if (wanted.isEmpty() || section->sectionId() == wanted)
            return section;
    }
    return wanted.isEmpty() ? nullptr : QVSection::sectionWithId(wanted, wanted);
}

// The listing the options name: the root group's section, or the group of the
// opened items. Prints it when `print`.
std::optional<QVItem::ItemList> listing(const Options& options, bool print, std::optional<platform::Error>* error) {
    startRegistry();
    const auto library = findLibrary(options.library);
    if (!library) {
        *error = toolError(u"no library named %1"_s.arg(options.library));
        return std::nullopt;
    }
    auto [group, groupError] = await<std::shared_ptr<QVGroup>, std::optional<platform::Error>>(
        [&](auto done) { library->groupWithId(QString(), done); });
    if (groupError) {
        *error = groupError;
        return std::nullopt;
    }
    auto section = sectionOf(group, options.section);
    // Each step lists the current group without printing and goes into the chosen item: opens 2, 0
    // means the third item of the root listing, then the first item of that group.
    for (qsizetype step = 0; step < options.opens.size(); ++step) {
        const auto items = listPages(*library, group, section, options, false, error);
        if (!items)
            return std::nullopt;
        // An index out of range yields null, as does an item of another kind, so both end in the
        // error below.
        const auto groupItem = std::dynamic_pointer_cast<QVGroupItem>(items->value(options.opens[step]));
        if (!groupItem) {
            *error = toolError(u"item %1 does not open a group"_s.arg(options.opens[step]));
            return std::nullopt;
        }
        group = groupItem->itemGroup();
        // The old section belongs to the group just left, so the first one of the new group
        // replaces it.
        section = sectionOf(group, QString());
    }
    return listPages(*library, group, section, options, print, error);
}

int items(const Options& options) {
    std::optional<platform::Error> error;
    // The error is set on each path where listing() returns nullopt, so it can be read here. An
    // empty listing is a success.
    return listing(options, true, &error) ? 0 : fail(*error);
}

std::shared_ptr<QVItem> chosenItem(const Options& options, std::optional<platform::Error>* error) {
    const auto items = listing(options, false, error);
    if (!items)
        return nullptr;
    // options.index must be set, which parse() sees to for resolve and play. A null return comes
    // with the error filled in.
    const auto item = items->value(*options.index);
    if (!item)
        *error = toolError(u"no item %1"_s.arg(*options.index));
    return item;
}

int resolve(const Options& options) {
    std::optional<platform::Error> error;
    const auto item = chosenItem(options, &error);
    const auto playable = item ? QVItem::playableItemWithItem(item) : nullptr;
    // The missing item is checked first, because only then is error filled in; an item that does
    // not play needs an error of its own.
    if (!item)
        return fail(*error);
    if (!playable)
        return fail(toolError(u"item %1 does not play"_s.arg(*options.index)));
    const auto [urls, failure] = await<QList<QUrl>, std::optional<platform::Error>>(
        [&](auto done) { QVItem::resolveItem(playable, done); });
    if (failure)
        return fail(*failure);
    for (const QUrl& url : urls)
        say(url.toString());
    return 0;
}

} // namespace

} // namespace qvlibs

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tool lists what the registry opens by itself: no media servers.
    qputenv("QV_UPNP_DISCOVERY", "off");
    QApplication app(argc, argv);
    const QVKVCache::SharedCacheCloser closeCache; // what the run cached stays for the next
    QStringList args = QApplication::arguments().mid(1);
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    // list has no library operand, so it is handled before parse(): either no arguments or exactly
    // --seconds N.
    if (command == u"list"_s) {
        if (!args.isEmpty() && (args.size() != 2 || args.first() != u"--seconds"_s))
            return qvlibs::usage();
        return qvlibs::list(args.isEmpty() ? 3 : args.last().toDouble());
    }
    const auto options = qvlibs::parse(args, command == u"resolve"_s || command == u"play"_s);
    if (!options)
        return qvlibs::usage();
    if (command == u"items"_s)
        return qvlibs::items(*options);
    if (command == u"resolve"_s)
        return qvlibs::resolve(*options);
    if (command == u"play"_s) {
        std::optional<platform::Error> error;
        const auto item = qvlibs::chosenItem(*options, &error);
        // The negative default means that --seconds was not given, and 5 s is used.
        return item ? qvlibs::play(item, options->seconds < 0 ? 5 : options->seconds) : qvlibs::fail(*error);
    }
    return qvlibs::usage();
}
