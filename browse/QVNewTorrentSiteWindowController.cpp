/*
 * Runs the new-site sheet around one text field. Each change of its text goes through
 * controlTextDidChange, which asks for suggestions and decides whether Add is enabled. Add or
 * Return leads to addClicked, which locks the field, tests the site and then either ends the sheet
 * or unlocks it through showError. Answers from the services are passed to the application
 * object's thread before they touch the sheet, and are checked first: suggestions against
 * m_requestNumber, a test against the text it was started with.
 */
#include "browse/QVNewTorrentSiteWindowController.h"

#include "browse/QVTorrentSiteRules.h"
#include "widgets/LNProgressIndicator.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

QVNewTorrentSiteWindowController::QVNewTorrentSiteWindowController(QVTorrentSiteServices services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)), m_textField(new QLineEdit(this)),
      m_progressIndicator(new LNProgressIndicator(this)), m_addButton(new QPushButton(tr("Add"), this)),
      m_cancelButton(new QPushButton(tr("Cancel"), this)), m_completer(new QCompleter(this)),
      m_completions(new QStringListModel(this)) {
    setWindowTitle(tr("New Torrent Site"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Type the address of a torrent site:"), this));
    m_textField->setPlaceholderText(u"example.com"_s);
    layout->addWidget(m_textField);
    auto* buttons = new QHBoxLayout;
    m_progressIndicator->setFixedSize(20, 20);
    m_progressIndicator->setHideWhenStopped(true);
    buttons->addWidget(m_progressIndicator);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_addButton);
    layout->addLayout(buttons);
    m_addButton->setEnabled(false);
    // Buttons in a QDialog are auto-default unless told otherwise, and Return could then press
    // one, Cancel included; eventFilter handles Return instead.
    m_addButton->setAutoDefault(false);
    m_cancelButton->setAutoDefault(false);

    // Attached by widget, not by setCompleter(): the list pops up only when we ask.
    m_completer->setModel(m_completions);
    m_completer->setWidget(m_textField);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // A chosen suggestion comes back through textChanged, so it is checked like typed text.
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), m_textField, &QLineEdit::setText);

    m_textField->installEventFilter(this);
    connect(m_textField, &QLineEdit::textChanged, this, &QVNewTorrentSiteWindowController::controlTextDidChange);
    connect(m_addButton, &QPushButton::clicked, this, &QVNewTorrentSiteWindowController::addClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QVNewTorrentSiteWindowController::cancelClicked);
}

QVNewTorrentSiteWindowController::~QVNewTorrentSiteWindowController() {
    cancelRequest();
}

void QVNewTorrentSiteWindowController::beginSheetForWindow(QWidget* window, std::function<void(int)> completion) {
    // Single-shot, so that a sheet begun again does not call an earlier completion.
    if (completion)
        connect(this, &QDialog::finished, this, [completion](int code) { completion(code); }, Qt::SingleShotConnection);
    if (window) {
        // Setting a parent with window flags hides the widget, so this has to come before show().
        setParent(window, Qt::Sheet);
        resize(window->width(), sizeHint().height());
        setWindowModality(Qt::WindowModal);
    } else {
        setWindowModality(Qt::ApplicationModal);
    }
    show();
    m_textField->setFocus();
}

void QVNewTorrentSiteWindowController::controlTextDidChange(const QString& text) {
    if (text == m_input)
        return;
    // From "exa" to "exam" the list may pop up (4 >= 3); cut back to "ex", it is refilled without
    // popping up (2 < 4).
    const bool completing = text.size() >= m_input.size(); // typed rather than deleted
    m_input = text;
    updateSuggestionsCompleting(completing);
    m_addButton->setEnabled(QVTorrentSiteRules::stringLooksLikeValidSite(m_input));
}

// With no request pending this only raises the number. The function is moved out of the member
// before it runs, so it is not called a second time, even if it leads back here.
void QVNewTorrentSiteWindowController::cancelRequest() {
    ++m_requestNumber; // an answer already on its way is dropped
    if (m_cancelRequest)
        std::exchange(m_cancelRequest, {})();
}

void QVNewTorrentSiteWindowController::updateSuggestionsCompleting(bool completing) {
    if (m_input == m_requestedSuggestions || m_input.isEmpty())
        return;
    // Cancelled before the next check: a chosen suggestion needs no new request, but a late answer
    // for the older text must not replace the list it came from.
    cancelRequest();
    if (m_suggestions.contains(m_input))
        return;
    m_requestedSuggestions = m_input;
    m_suggestions.clear();
    m_completions->setStringList({});
    if (!m_services.suggestedSites)
        return;
    QPointer<QVNewTorrentSiteWindowController> self(this);
    // The answer carries this number along: one that holds 5 is dropped once the member says 6.
    const quint64 request = ++m_requestNumber;
    m_cancelRequest = m_services.suggestedSites(m_input, [self, request, completing](const std::optional<QStringList>& sites) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, request, completing, sites] {
            if (!self || self->m_requestNumber != request)
                return; // cancelled or superseded
            self->m_cancelRequest = {};
            // A failed request counts as an empty list: no popup and no message.
            self->m_suggestions = QVTorrentSiteRules::listedSuggestions(sites.value_or(QStringList()));
            self->m_completions->setStringList(self->m_suggestions);
            if (completing && !self->m_suggestions.isEmpty()) {
                // An empty prefix matches every entry, so the popup shows the whole list, not just
                // the sites that begin with the typed text.
                self->m_completer->setCompletionPrefix(QString());
                self->m_completer->complete();
            }
        });
    });
}

bool QVNewTorrentSiteWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_textField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Always consumed, so that Return never ends the sheet by itself.
            if (m_addButton->isEnabled())
                addClicked();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// During a test the field and Add are disabled and the indicator runs. Going back to editing
// judges the text again instead of simply enabling Add.
void QVNewTorrentSiteWindowController::setEditing(bool editing) {
    m_addButton->setEnabled(editing && QVTorrentSiteRules::stringLooksLikeValidSite(m_textField->text()));
    m_textField->setEnabled(editing);
    m_progressIndicator->setAnimates(!editing);
}

void QVNewTorrentSiteWindowController::addClicked() {
    const QString tested = m_textField->text();
    if (tested.isEmpty() || !m_services.testSite)
        return;
    setEditing(false);
    QPointer<QVNewTorrentSiteWindowController> self(this);
    const auto report = m_services.reportSite;
    m_services.testSite(tested, [self, tested, report](const std::optional<QString>& site, const auto& error) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, tested, report, site, error] {
            if (!self || self->m_textField->text() != tested)
                return;
            // The reporter gets the site as the test returned it, or the typed text when there is
            // none, and true when there was no error.
            if (report)
                report(site.value_or(tested), !error);
            // An answer with neither an error nor a site is a failure too, shown as a generic
            // error with code 0.
            if (error || !site)
                return self->showError(tested, error.value_or(platform::Error(u"QVErrorDomain"_s, 0)));
            // Set before done(1), because the completion runs inside done() and may read site().
            self->m_site = *site;
            self->done(1);
        });
    });
}

void QVNewTorrentSiteWindowController::cancelClicked() {
    done(0);
}

void QVNewTorrentSiteWindowController::showError(const QString& site, const platform::Error& error) {
    // Unlocked first, so that the user can correct the text even when there is no service to show
    // the error.
    setEditing(true);
    if (m_services.showError)
        m_services.showError(this, site, error);
}
