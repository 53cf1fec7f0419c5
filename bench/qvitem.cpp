// qvitem: item pictures, colours and actions from the command line, with the data in
// the usual XDG folders. Output is tab-separated.
//
//   qvitem image [--size WxH] [--background] [--out PNG] PATH|URL
//       the whole picture chain for a file or URL item: "image W H SOURCE-URL", or
//       "failed" (exit 1)
//   qvitem colors IMAGE                 "colors BG PRIMARY SECONDARY DETAIL" ("#RRGGBBAA")
//   qvitem actions [--imdb ID] PATH     a "TYPE TITLE" line per action, "0 -" for a separator
//   qvitem run TYPE [--imdb ID] PATH [--yes]
//       runs one action; a deletion question is answered yes only with --yes; prints
//       "ok" or the error (exit 0 or 1)

#include "browse/QVAction.h"
#include "browse/QVColorArt.h"
#include "browse/QVImageGenerator.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVPlayableItem.h"
#include "core/QVKVCache.h"
#include "platform/foundation/ProcessSetup.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void out(const QStringList& fields) {
    std::fputs(qPrintable(fields.join(u'\t') + u'\n'), stdout);
    std::fflush(stdout);
}

int fail(const QString& message) {
    std::fputs(qPrintable(u"qvitem: "_s + message + u'\n'), stderr);
    return 1;
}

// Runs the event loop until a callback sets the caller's flag. A flag already set, by a callback
// that ran at once, ends it immediately. There is no time limit, so the commands that wait rely on
// their callback coming.
void waitFor(const bool& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A file or a URL as an item that plays it, optionally a catalogue movie.
class PathItem : public QVItem, public QVPlayableItem, public QVIMDBItemProtocol {
public:
    PathItem(QUrl url, QString imdbID) : m_url(std::move(url)), m_imdbID(std::move(imdbID)) {}
    // The title drops the last extension while basename() keeps it: /v/Film.2010.mkv has the title
    // Film.2010 and the basename Film.2010.mkv. A remote URL is its own title.
    QString title() const override { return m_url.isLocalFile() ? QFileInfo(m_url.toLocalFile()).completeBaseName() : m_url.toString(); }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QUrl> contentURL() const override { return m_url; }
    std::optional<QString> basename() const override { return m_url.fileName(); }
    QString imdbID() const override { return m_imdbID; }
    qint64 imdbType() const override { return TypeMovie; }
    qint64 imdbSeason() const override { return NoSeason; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return std::nullopt; }

private:
    QUrl m_url;
    QString m_imdbID;
};

QUrl urlOfArgument(const QString& argument) {
    // Only a scheme of two or more letters makes the argument a URL, so C:/film.mkv stays a path,
    // as does plain film.mkv, which has no scheme. Text that strict parsing refuses is taken as a
    // path too.
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
}

// Takes "--name VALUE" out of the arguments.
QString takeOption(QStringList& args, const QString& name) {
    // Only the first occurrence is taken. A name at the end with no value stays in the list, so
    // the callers' count of what remains refuses the command. An empty result stands for an absent
    // option.
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return {};
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

bool takeFlag(QStringList& args, const QString& name) {
    return args.removeAll(name) > 0;
}

QString colorText(const QColor& color) {
    if (!color.isValid())
        return u"-"_s;
    // Alpha comes last, unlike Qt's own #AARRGGBB: opaque red 255, green 128, blue 0 gives
    // #FF8000FF.
    return QString::asprintf("#%02X%02X%02X%02X", color.red(), color.green(), color.blue(), color.alpha());
}

int image(QStringList args) {
    const QString size = takeOption(args, u"--size"_s);
    const QString output = takeOption(args, u"--out"_s);
    const bool background = takeFlag(args, u"--background"_s);
    if (args.size() != 1)
        return fail(u"image needs one PATH or URL"_s);
    // The negative size is passed on when --size is absent. 640x360 becomes 640 by 360; 640 alone
    // or 1x2x3 leaves both checks false and is refused.
    QSizeF requested(-1, -1);
    if (!size.isEmpty()) {
        const QStringList sides = size.split(u'x');
        bool okW = false, okH = false;
        if (sides.size() == 2)
            requested = QSizeF(sides[0].toDouble(&okW), sides[1].toDouble(&okH));
        if (!okW || !okH)
            return fail(u"--size takes WxH"_s);
    }
    auto item = std::make_shared<PathItem>(urlOfArgument(args.first()), QString());
    auto generator = QVImageGenerator::create();
    QImage result;
    QUrl source;
    bool done = false;
    // The block writes to this function's locals, so the function must not return before the block
    // has run. The local pointer also keeps the delegate alive through the wait.
    auto delegate = std::make_shared<QVImageGeneratorBlockDelegate>(
        [&](const QImage& picture, const std::shared_ptr<QVItem>&, const QUrl& url, const auto&) {
            result = picture;
            source = url;
            done = true;
        });
    generator->setDelegate(delegate);
    // A background picture is asked for without a size: --size is still checked but has no effect
    // here.
    if (background)
        generator->generateBackgroundImageForItem(item);
    else
        generator->generateImageForItem(item, requested);
    waitFor(done);
    if (result.isNull()) {
        out({u"failed"_s});
        return 1;
    }
    // The file is PNG whatever its name says, and it is written before the image line, so that
    // line means the save worked.
    if (!output.isEmpty() && !result.save(output, "PNG"))
        return fail(u"cannot write "_s + output);
    // Full encoding turns a space or tab in the URL into %20 or %09, so the address cannot break
    // the tab-separated line.
    out({u"image"_s, QString::number(result.width()), QString::number(result.height()),
         source.toString(QUrl::FullyEncoded)});
    return 0;
}

int colors(const QStringList& args) {
    if (args.size() != 1)
        return fail(u"colors needs one IMAGE"_s);
    const QImage picture(args.first());
    if (picture.isNull())
        return fail(u"cannot read "_s + args.first());
    const auto art = QVColorArt::colorArtWithImage(picture);
    out({u"colors"_s, colorText(art->backgroundColor()), colorText(art->primaryColor()),
         colorText(art->secondaryColor()), colorText(art->detailColor())});
    return 0;
}

int actions(QStringList args) {
    const QString imdbID = takeOption(args, u"--imdb"_s);
    if (args.size() != 1)
        return fail(u"actions needs one PATH"_s);
    auto item = std::make_shared<PathItem>(urlOfArgument(args.first()), imdbID);
    bool done = false;
    QVAction::actionsWithItem(item, [&](const auto&, const std::optional<QVAction::ActionList>& list) {
        // No list counts as an empty one: nothing is printed and the exit status is still 0.
        for (const auto& action : list.value_or(QVAction::ActionList{}))
            out(action->isSeparator() ? QStringList{u"0"_s, u"-"_s}
                                      : QStringList{QString::number(action->actionType()), action->title()});
        done = true;
    });
    waitFor(done);
    return 0;
}

int runAction(QStringList args) {
    const QString imdbID = takeOption(args, u"--imdb"_s);
    const bool yes = takeFlag(args, u"--yes"_s);
    bool numeric = false;
    // numeric stays false when the count is wrong, so the next check covers a missing operand, a
    // word in place of the number and a type without a title; args.at(1) exists after it.
    const qint64 type = args.size() == 2 ? args.first().toLongLong(&numeric) : 0;
    if (!numeric || QVAction::titleForType(type).isEmpty())
        return fail(u"run needs TYPE (1 to 8) and PATH"_s);
    QVAction::Environment environment;
    // Answers on the spot, without a dialog. The question goes to standard error, leaving only the
    // result on standard output. It has to be installed before the action runs.
    environment.confirm = [yes](const QString& title, const QString&, const QString&, std::function<void(bool)> answer) {
        std::fputs(qPrintable(title + (yes ? u" yes\n"_s : u" no\n"_s)), stderr);
        answer(yes);
    };
    QVAction::setEnvironment(environment);
    auto item = std::make_shared<PathItem>(urlOfArgument(args.at(1)), imdbID);
    std::optional<platform::Error> failure;
    bool done = false;
    QVAction::actionWithItem(item, type)->runWithCompletion([&](const std::optional<platform::Error>& error) {
        failure = error;
        done = true;
    });
    waitFor(done);
    // Reached on success and failure alike, and before the result line, so ok is printed only
    // after drain() has returned.
    QVDatabase::sharedDatabase()->drain();
    if (failure) {
        out({failure->localizedDescription()});
        return 1;
    }
    out({u"ok"_s});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    // Must come before the QApplication, which picks its platform plugin when built. A value
    // already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed while the application still exists.
    const QVKVCache::SharedCacheCloser closeCache; // what the run cached stays for the next
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return fail(u"a command is required (see the head of bench/qvitem.cpp)"_s);
    const QString command = args.takeFirst();
    if (command == u"image"_s)
        return image(args);
    if (command == u"colors"_s)
        return colors(args);
    if (command == u"actions"_s)
        return actions(args);
    if (command == u"run"_s)
        return runAction(args);
    return fail(u"unknown command "_s + command);
}
