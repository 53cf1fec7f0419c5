#include "app/QVOpenURLWindowController.h"

#include "core/URLQV.h"
#include "platform/foundation/UserDefaults.h"

#include "widgets/QVAlert.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

QVOpenURLWindowController::QVOpenURLWindowController(QStringList history, QWidget* parent)
    : QDialog(parent), m_comboBox(new QComboBox(this)), m_openButton(new QPushButton(tr("Open"), this)),
      m_cancelButton(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Open URL"));
    m_comboBox->setEditable(true);
    m_comboBox->setInsertPolicy(QComboBox::NoInsert);
    m_comboBox->setMinimumWidth(420);
    m_comboBox->lineEdit()->setPlaceholderText(u"https://… or magnet:?…"_s);
    m_openButton->setEnabled(false);
    m_openButton->setDefault(true);
    m_openButton->setAutoDefault(false);
    m_cancelButton->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_openButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_comboBox);
    layout->addLayout(buttons);

    connect(m_comboBox, &QComboBox::editTextChanged, this, &QVOpenURLWindowController::updateOpenButton);
    connect(m_comboBox, &QComboBox::currentIndexChanged, this, &QVOpenURLWindowController::updateOpenButton);
    connect(m_comboBox->lineEdit(), &QLineEdit::returnPressed, this, &QVOpenURLWindowController::comboBoxReturnPressed);
    connect(m_openButton, &QPushButton::clicked, this, &QVOpenURLWindowController::openClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QVOpenURLWindowController::cancelClicked);
    setHistory(std::move(history));
}

QVOpenURLWindowController::~QVOpenURLWindowController() = default;

void QVOpenURLWindowController::setHistory(const QStringList& history) {
    m_history = history;
    const QString typed = m_comboBox->currentText();
    m_comboBox->clear();
    m_comboBox->addItems(m_history);
    m_comboBox->setEditText(typed);
    // Inline completion, case-sensitive, in history order: the first entry that begins
    // with the typed text.
    auto* completer = new QCompleter(new QStringListModel(m_history, m_comboBox), m_comboBox);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    completer->setModelSorting(QCompleter::UnsortedModel);
    m_comboBox->setCompleter(completer);
    updateOpenButton();
}

std::optional<QString> QVOpenURLWindowController::comboBoxCompletedString(const QString& typed) const {
    for (const QString& entry : m_history)
        if (entry.startsWith(typed, Qt::CaseSensitive))
            return entry;
    return std::nullopt;
}

void QVOpenURLWindowController::updateOpenButton() {
    m_openButton->setEnabled(!m_comboBox->currentText().isEmpty());
}

void QVOpenURLWindowController::comboBoxReturnPressed() {
    updateOpenButton();
    if (m_openButton->isEnabled())
        openClicked();
}

void QVOpenURLWindowController::openClicked() {
    // One alert at a time: a Return that reached both the field and the default button
    // asks once.
    if (m_alert && m_alert->isVisible())
        return;
    const QString text = m_comboBox->currentText();
    const QUrl url(text);
    const bool valid = isValidURL(url);
    if (valid && (!m_opener || m_opener(url))) {
        m_url = url;
        done(1);
        return;
    }
    // The typed text shows as written, never as markup; an address without its password,
    // which the alert would otherwise show to whoever looks at the screen.
    auto* alert = new QVAlert(tr("Cannot open URL"),
                              valid ? tr("'%1' cannot be opened.").arg(withoutPassword(text))
                                    : tr("'%1' is not a valid URL.").arg(text),
                              this);
    alert->setWindowTitle(tr("Cannot open URL"));
    alert->setIcon(QMessageBox::Warning);
    m_alert = alert;
    alert->present();
}

void QVOpenURLWindowController::cancelClicked() {
    done(0);
}

QString QVOpenURLWindowController::withoutPassword(const QString& text) {
    // "scheme://user:password@host/...": the text between the user's colon and the "@"
    // that ends the authority goes; the rest stays as typed.
    const qsizetype authority = text.indexOf(u"://"_s);
    if (authority < 0)
        return text;
    const qsizetype start = authority + 3;
    qsizetype end = text.indexOf(u'/', start);
    if (end < 0)
        end = text.size();
    const qsizetype at = text.lastIndexOf(u'@', end - 1);
    if (at < start)
        return text;
    const qsizetype colon = text.indexOf(u':', start);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon) + text.mid(at);
}

bool QVOpenURLWindowController::isValidURL(const QUrl& url) {
    if (url.isEmpty() || url.scheme().isEmpty())
        return false;
    return !url.host().isEmpty() || url.scheme().toLower() == u"magnet"_s;
}

QStringList QVOpenURLWindowController::historyAfterOpening(QStringList history, const QString& url) {
    history.removeAll(url);
    history.prepend(url);
    return history;
}

QString QVOpenURLWindowController::historyEntry(const QUrl& url) {
    return url.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
}

QStringList QVOpenURLWindowController::storedHistory(platform::UserDefaults& defaults) {
    const QString key = QString::fromLatin1(HistoryKey);
    const QStringList stored = defaults.objectForKey(key).toStringList();
    QStringList history;
    for (const QString& entry : stored) {
        const QUrl url(entry);
        QString kept = entry;
        if (URLQV::holdsPassword(entry) || !url.password().isEmpty()) {
            // An address that is not valid has no form without its password: it goes.
            kept = url.isValid() ? historyEntry(url) : QString();
            if (URLQV::holdsPassword(kept))
                kept.clear();
        }
        if (!kept.isEmpty() && !history.contains(kept))
            history.append(kept);
    }
    if (history != stored)
        defaults.setObject(key, history);
    return history;
}

void QVOpenURLWindowController::recordOpened(platform::UserDefaults& defaults, const QUrl& url) {
    defaults.setObject(QString::fromLatin1(HistoryKey), historyAfterOpening(storedHistory(defaults), historyEntry(url)));
}
