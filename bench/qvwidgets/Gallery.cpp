// qvwidgets gallery [--avatar URL] [--print-geometry]
// A custom title-bar window with every shell control. It prints what it hears, one line
// each: "push T", "pop T", "hover NAME on|off", "focus NAME", "dialog positive=B
// suppressed=B", "dialog ok", "language CODE|-", "popover open|closed", "dialog shown", "sheet shown", "clicked view",
// "play on|off". With --print-geometry it first prints "geometry NAME X Y W H" (screen
// coordinates) for the controls a test drives, then "ready".

#include "bench/qvwidgets/GalleryPages.h"
#include "bench/qvwidgets/QVWidgetsCommands.h"

#include "widgets/QVBackButton.h"
#include "widgets/QVDialog.h"
#include "widgets/QVLanguagesWindowController.h"
#include "widgets/QVNavigationController.h"
#include "widgets/QVPopover.h"
#include "widgets/WAYWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>


using namespace Qt::StringLiterals;

namespace {

// Also handed to the controls page and the popover as their callback, so what they report takes
// the same way out as the lines printed here.
void say(const QString& line) {
    qvwidgets::out(line);
}

QString yesNo(bool value) {
    return value ? u"true"_s : u"false"_s;
}

// Languages a subtitles preference would offer, with one code no language has.
const QStringList OfferedLanguages{u"en"_s, u"de"_s, u"fr"_s, u"es"_s, u"it"_s, u"pt_BR"_s,
                                   u"ja"_s, u"ru"_s, u"el"_s, u"sv"_s, u"zz"_s};

// Set on the sheet in chooseLanguage and compared in eventFilter, which knows the sheet by this
// name only.
const QString SheetName = u"languages-sheet"_s;

// Builds the window and turns what happens in it into printed lines. Controls are found by name in
// m_named, which serves the button connections, the focus report and the geometry list alike. The
// window deletes itself when closed, so this class never deletes it.
class Gallery : public QObject, public QVNavigationControllerDelegate {
public:
    Gallery(const QUrl& avatar, bool printGeometry) : m_printGeometry(printGeometry) {
        m_window = new WAYWindow;
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setWindowTitle(u"Quenvo controls"_s);
        m_window->setTitleBarHeight(40);
        m_window->resize(860, 520);
        m_navigation = new QVNavigationController;
        // Set before the first page is pushed, so that the delegate is already in place for it.
        m_navigation->setNavigationDelegate(this);
        m_window->setContentView(m_navigation);
        m_named.insert(u"back"_s, m_navigation->backButton());

        // Has to come before the connectButton calls, which look up their buttons in the map
        // passed here.
        QWidget* controls = gallery::makeControlsPage(avatar, say, m_named);
        m_navigation->pushViewController(controls, false);
        // The counter goes up before the page is made, so the first details page gets number 1.
        connectButton(u"push"_s, [this] { m_navigation->pushViewController(gallery::makeDetailsPage(++m_pages), true); });
        connectButton(u"question"_s, [] { askQuestion(); });
        connectButton(u"ok"_s, [] {
            QVDialog::okDialogWithTitle(u"Download finished"_s, u"<i>Sintel.mkv</i> is in your Downloads folder."_s,
                                        [] { say(u"dialog ok"_s); });
        });
        connectButton(u"languages"_s, [this] { chooseLanguage(); });
        connectButton(u"popover"_s, [this] { togglePopover(); });
        connectButton(u"tables"_s, [this] { m_navigation->pushViewController(gallery::makeTablesPage(), true); });
        // A filter on the application sees the events of other objects in the main thread, so it
        // also catches windows that do not exist yet.
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // Looks the widget up backwards, from pointer to name. Focus on a widget that is not
            // in the map prints nothing.
            if (const QString name = m_named.key(now); !name.isEmpty())
                say(u"focus "_s + name);
        });
    }

    // Alerts and sheets are built later, on the main queue: say when one shows.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            if (watched->objectName() == QVDialog::alertObjectName())
                say(u"dialog shown"_s);
            else if (watched->objectName() == SheetName)
                say(u"sheet shown"_s);
        }
        // The base class returns false, so the filter only watches and each event still reaches
        // its target.
        return QObject::eventFilter(watched, event);
    }

    void show() {
        m_window->show();
        // Keyboard use from the start, also without a window manager to give the focus.
        m_window->activateWindow();
        // Positions on the screen mean something only after the window has been laid out and
        // placed, so the event loop gets 300 ms for that first.
        if (m_printGeometry)
            QTimer::singleShot(300, this, [this] { printGeometry(); });
    }

    void navigationControllerDidPushViewController(QVNavigationController*, QWidget* page) override {
        say(u"push "_s + page->windowTitle());
    }
    void navigationControllerDidPopViewController(QVNavigationController*, QWidget* page) override {
        say(u"pop "_s + page->windowTitle());
    }

private:
    // A name that is missing from the map, or that belongs to a widget other than a button, is
    // passed over silently and its action never runs.
    void connectButton(const QString& name, std::function<void()> action) {
        if (auto* button = qobject_cast<QAbstractButton*>(m_named.value(name)))
            connect(button, &QAbstractButton::clicked, this, std::move(action));
    }

    // Uses no member, so the answer can arrive at any time without depending on this object.
    static void askQuestion() {
        QVDialog::questionDialogWithTitle(u"Remove “<b>Sintel</b>” from the list?"_s,
                                          u"The file stays on the disk. <b>x</b> stays as typed."_s, u"Remove"_s,
                                          u""_s, [](bool positive, bool suppressed) {
                                              say(u"dialog positive=%1 suppressed=%2"_s.arg(yesNo(positive),
                                                                                              yesNo(suppressed)));
                                          });
    }

    void chooseLanguage() {
        auto* sheet = new QVLanguagesWindowController;
        // The name must be set before the sheet shows, because eventFilter compares it at the
        // moment of the show event.
        sheet->setObjectName(SheetName);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setLanguages(OfferedLanguages);
        // The sheet deletes itself on closing, so the callback may find it gone; the guarded
        // pointer is then null instead of dangling.
        QPointer<QVLanguagesWindowController> guard(sheet);
        sheet->beginSheetForWindow(m_window, [guard](int code) {
            // Only code 1 with the sheet still there reads the choice. Any other code, a sheet
            // that is gone or no chosen language prints a dash.
            const auto language = guard && code == 1 ? guard->language() : std::nullopt;
            say(u"language "_s + language.value_or(u"-"_s));
        });
    }

    // The popover counts as open as long as its object exists: m_popover clears itself when the
    // object is destroyed, and the next click then builds a new one. Closing prints nothing here,
    // since the didClose connection reports it however the popover was closed.
    void togglePopover() {
        if (m_popover) {
            m_popover->close();
            return;
        }
        QWidget* anchor = m_named.value(u"popover"_s);
        auto* popover = new QVPopover(m_window);
        popover->setAppearance(QVPopover::Appearance::Light);
        gallery::fillPopover(popover, say);
        connect(popover, &QVPopover::didClose, this, [] { say(u"popover closed"_s); });
        m_popover = popover;
        popover->showRelativeToRect(anchor->rect(), anchor);
        say(u"popover open"_s);
    }

    void printGeometry() {
        // Works on a copy, so that the three extra entries do not become names for the focus
        // report. The map is ordered by key, which makes the lines come out sorted by name.
        QMap<QString, QWidget*> all = m_named;
        all.insert(u"strip"_s, m_window->titleBarView());
        all.insert(u"close"_s, m_window->standardButtons()[0]);
        all.insert(u"window"_s, m_window);
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            if (!it.value())
                continue;
            // The position is that of the widget's top left corner on the screen: a child at 10, 5
            // in a window whose content starts at 100, 200 gives 110 and 205.
            const QPoint at = it.value()->mapToGlobal(QPoint(0, 0));
            say(u"geometry %1 %2 %3 %4 %5"_s.arg(it.key()).arg(at.x()).arg(at.y()).arg(it.value()->width()).arg(
                it.value()->height()));
        }
        // Comes last, so a test that waits for it has already received all positions.
        say(u"ready"_s);
    }

    bool m_printGeometry;
    WAYWindow* m_window = nullptr;
    QVNavigationController* m_navigation = nullptr;
    gallery::Named m_named;
    QPointer<QVPopover> m_popover;
    // Number of the latest details page. It does not go down when a page is popped, so numbers are
    // not used twice.
    int m_pages = 0;
};

} // namespace

namespace qvwidgets {

int gallery(const QStringList& arguments) {
    QStringList rest = arguments;
    // The flag is taken out before parsing, as it has no value and the parser is not told about
    // it. It may stand anywhere and be repeated.
    const bool printGeometry = rest.removeAll(u"--print-geometry"_s) > 0;
    QString error;
    const auto options = Options::parse(rest, {u"avatar"_s}, {}, &error);
    if (!options)
        return fail(error);
    if (!options->positional().isEmpty())
        return fail(u"unexpected argument "_s + options->positional().first());
    // Without --avatar this is an empty URL, and the page is built all the same.
    const QUrl avatar(options->value(u"avatar"_s).value_or(QString()));
    // Lives on the stack of this function, which is enough because exec returns before it goes out
    // of scope.
    Gallery window(avatar, printGeometry);
    window.show();
    return QApplication::exec();
}

} // namespace qvwidgets
