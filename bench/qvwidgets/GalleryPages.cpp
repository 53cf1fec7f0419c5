// The pages of `qvwidgets gallery`.

#include "bench/qvwidgets/GalleryPages.h"

#include "catalogue/QVUser.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVCircularButton.h"
#include "widgets/QVClickableView.h"
#include "widgets/QVHoverButton.h"
#include "widgets/QVImages.h"
#include "widgets/QVNavigationController.h"
#include "widgets/QVPopover.h"
#include "widgets/QVTableViewController.h"
#include "widgets/QVTextField.h"
#include "widgets/QVUserButton.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace gallery {

namespace {

// Sits on the widget as an event filter and turns its Enter and Leave events into lines for `say`.
// The widget is also its parent, so the reporter lives exactly as long as what it watches and
// nobody has to delete it. It keeps its own copies of the name and the callback, because events
// arrive long after the caller's arguments are gone.
class HoverReporter : public QObject {
public:
    HoverReporter(QWidget* widget, QString name, Say say)
        : QObject(widget), m_name(std::move(name)), m_say(std::move(say)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter)
            m_say(u"hover "_s + m_name + u" on"_s);
        else if (event->type() == QEvent::Leave)
            m_say(u"hover "_s + m_name + u" off"_s);
        // The base class returns false here, which lets the event go on to the widget. Returning
        // true would swallow Enter and Leave, and the control would miss its own hover events.
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_name;
    Say m_say;
};

// The button comes back without a parent, so the caller must add it to a layout or call setParent.
// `named` only borrows the pointer, and a second button under the same name replaces the first
// entry.
QVHoverButton* hoverButton(const QString& title, const QString& name, const Say& say, Named& named) {
    auto* button = new QVHoverButton;
    button->setText(title);
    button->setFixedSize(130, 28);
    reportHover(button, name, say);
    named.insert(name, button);
    return button;
}

// The minimum height follows the font with 8 pixels to spare: 21 for the default 13-pixel text, 23
// for the 15-pixel line of a details page.
QVTextField* label(const QString& text, int pixels = 13) {
    auto* field = new QVTextField;
    field->setStringValue(text);
    field->setVerticalAlignment(1);
    QFont font = field->font();
    font.setPixelSize(pixels);
    field->setFont(font);
    field->setMinimumHeight(pixels + 8);
    return field;
}

// A filled table model: a few titles as a library list would show them.
QStandardItemModel* filledModel(QObject* parent) {
    auto* model = new QStandardItemModel(parent);
    const QStringList titles{u"Big Buck Bunny"_s, u"Sintel"_s, u"Tears of Steel"_s, u"Elephants Dream"_s,
                             u"Cosmos Laundromat"_s, u"Spring"_s, u"Agent 327"_s, u"Caminandes"_s,
                             u"<b>Plain</b> text stays as typed"_s, u"Hero"_s, u"Coffee Run"_s, u"Charge"_s};
    for (const QString& title : titles)
        model->appendRow(new QStandardItem(title));
    return model;
}

// The stretch of 1 gives the body all the height the title does not need. Adding the body to the
// layout makes it a child of the column.
QWidget* titledColumn(const QString& title, QWidget* body) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(label(title));
    layout->addWidget(body, 1);
    return column;
}

} // namespace

// The filter is not kept here because `widget` owns it. Each call installs another one, so a
// widget registered twice would report each hover twice.
void reportHover(QWidget* widget, const QString& name, const Say& say) {
    widget->installEventFilter(new HoverReporter(widget, name, say));
}

// Builds a page whose controls report hovers, toggles and clicks through `say`, and records those
// that a caller reaches by name in `named`. The command buttons get no click handler here; a
// caller has to look them up and connect them. The entries are raw pointers into the page, valid
// only while it lives.
QWidget* makeControlsPage(const QUrl& avatar, const Say& say, Named& named) {
    auto* page = new QWidget;
    page->setWindowTitle(u"Controls"_s);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 16, 24, 16);
    grid->setSpacing(12);

    const std::pair<QString, QString> commands[] = {
        {u"Push page"_s, u"push"_s},         {u"Question"_s, u"question"_s}, {u"OK message"_s, u"ok"_s},
        {u"Languages…"_s, u"languages"_s}, {u"Popover"_s, u"popover"_s},   {u"Tables"_s, u"tables"_s},
    };
    // The six commands fill columns 0 to 5 of the top row, which is why the label further down
    // spans six columns. A seventh command would need a wider span there.
    int column = 0;
    for (const auto& [title, name] : commands)
        grid->addWidget(hoverButton(title, name, say, named), 0, column++);

    auto* play = new QVCircularButton;
    play->setFixedSize(56, 56);
    play->setImage(QVImages::imageOfPlayWithColor(QColor(49, 49, 49)));
    play->setAlternateImage(QVImages::imageOfPauseWithColor(QColor(49, 49, 49)));
    play->setCheckable(true);
    reportHover(play, u"play"_s, say);
    named.insert(u"play"_s, play);
    // `say` is captured by value, since the connection outlives this call and the reference
    // parameter may not.
    QObject::connect(play, &QVCircularButton::toggled, [say](bool on) { say(on ? u"play on"_s : u"play off"_s); });
    grid->addWidget(play, 1, 0, Qt::AlignCenter);

    auto* user = new QVUserButton;
    auto person = std::make_shared<QVUser>();
    person->setUsername(u"<b>quenvo</b> viewer"_s);
    person->setImageURL(avatar);
    user->setAllowsEditing(true);
    // Without an avatar URL the button is given no user at all, so the name set above shows up
    // only when a URL was passed. The markup in that name is there to be seen as typed.
    user->setUser(avatar.isEmpty() ? nullptr : person);
    user->setMinimumSize(170, 32);
    reportHover(user, u"user"_s, say);
    named.insert(u"user"_s, user);
    grid->addWidget(user, 1, 1, 1, 2, Qt::AlignCenter);

    auto* clickable = new QVClickableView;
    clickable->setFixedSize(130, 56);
    // A plain widget does not paint its palette's background by itself; without this flag the
    // colour set next would not show.
    clickable->setAutoFillBackground(true);
    clickable->setPalette(QPalette(QColor(226, 232, 240)));
    auto* target = new QLabel(u"click here"_s, clickable);
    // Centred in the 130 by 56 view: 10 pixels remain at the left and right (10 + 110 + 10) and 14
    // above and below (14 + 28 + 14). The label therefore covers only part of the view.
    target->setGeometry(10, 14, 110, 28);
    target->setAlignment(Qt::AlignCenter);
    target->setStyleSheet(u"background: #4a7bd0; color: white"_s);
    clickable->setActionSubview(target);
    clickable->setAction([say](QVClickableView*) { say(u"clicked view"_s); });
    named.insert(u"clickable"_s, clickable);
    grid->addWidget(clickable, 1, 3, Qt::AlignCenter);

    auto* spinner = new LNProgressIndicator;
    spinner->setFixedSize(48, 48);
    spinner->setColor(QColor(49, 49, 49));
    grid->addWidget(spinner, 1, 4, Qt::AlignCenter);
    auto* progress = new LNProgressIndicator;
    progress->setFixedSize(48, 48);
    progress->setColor(QColor(74, 123, 208));
    progress->setIndeterminate(false);
    progress->setProgress(0.625);
    grid->addWidget(progress, 1, 5, Qt::AlignCenter);

    grid->addWidget(label(u"Titles from servers show as typed: <b>not bold</b>, and long ones elide at the end "
                          u"rather than widening the window past its screen."_s),
                    2, 0, 1, 6);
    // Row 3 holds nothing and takes the spare height, which keeps the controls together at the top
    // when the window grows.
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* makeDetailsPage(int number) {
    auto* page = new QWidget;
    page->setWindowTitle(u"Details %1"_s.arg(number));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(label(u"Page %1 of the stack. The back button, or Alt+Left, returns."_s.arg(number), 15));
    layout->addStretch();
    return page;
}

QWidget* makeTablesPage() {
    auto* page = new QWidget;
    page->setWindowTitle(u"Tables"_s);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(16, 8, 16, 8);

    auto* empty = new QVTableViewController;
    // The view does not take ownership of a model, so the controller is made its parent and frees
    // it. The filled table does the same through filledModel.
    empty->tableView()->setModel(new QStandardItemModel(empty));
    auto* loading = new QVTableViewController;
    loading->setLoading(true);
    auto* filled = new QVTableViewController;
    filled->tableView()->setModel(filledModel(filled));
    row->addWidget(titledColumn(u"Empty"_s, empty));
    row->addWidget(titledColumn(u"Loading"_s, loading));
    row->addWidget(titledColumn(u"Filled"_s, filled));
    return page;
}

// Order matters here: the navigation controller goes into the popover, the first page is given its
// size and button, and only then is it pushed.
void fillPopover(QVPopover* popover, const Say& say) {
    auto* navigation = new QVNavigationController;
    navigation->setBackgroundColor(QColor(246, 246, 246));
    // In the popover first, so that its pages keep their own size.
    popover->setContentViewController(navigation);
    auto* page = new QWidget;
    page->setWindowTitle(u"Popover"_s);
    page->resize(240, 90);
    // hoverButton needs a map to record in, but this button is not offered by name, so the entry
    // is dropped with the map. The button itself stays, owned by the page.
    Named unused;
    auto* more = hoverButton(u"Show more"_s, u"popover-more"_s, say, unused);
    more->setParent(page);
    // Centres the 130-pixel button across the 240-pixel page: (240 - 130) / 2 = 55. The position
    // counts from the parent, so the parent is set first.
    more->move(55, 30);
    // Makes a new page on each call, so every click pushes a page of its own. It captures nothing
    // and can be copied into the connection below.
    auto larger = [] {
        auto* bigger = new QWidget;
        bigger->setWindowTitle(u"More"_s);
        bigger->resize(320, 180);
        auto* text = label(u"The popover grows to this page."_s);
        text->setParent(bigger);
        text->setGeometry(16, 16, 288, 24);
        return bigger;
    };
    // With `navigation` as the context object, the connection ends when the controller is
    // destroyed, so the handler cannot run on a dead pointer.
    QObject::connect(more, &QVHoverButton::clicked, navigation,
                     [navigation, larger] { navigation->pushViewController(larger(), true); });
    navigation->pushViewController(page, false);
}

} // namespace gallery
