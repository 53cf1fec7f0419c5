/*
 * Builds the account panel's widgets in code and runs the picture change from click to reply. A
 * click yields a path from the installed chooser or the file dialog; the file is read into an
 * image, sent through the current API, and the user that comes back goes through setUser, which
 * refreshes the labels and the picture together. Each way out emits pictureChangeEnded as long as
 * the panel still exists.
 */
#include "accounts/QVUserViewController.h"

#include "accounts/QVAccountsRules.h"
#include "accounts/QVAccountsServices.h"
#include "accounts/QVAccountsUI.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVUser.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVFilePanels.h"
#include "widgets/QVHoverButton.h"
#include "widgets/QVUserButton.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

// One chooser shared by all panels, made on first use. While it is empty it tests false, and the
// file dialog is used.
QVUserViewController::PictureChooser& chooser() {
    static QVUserViewController::PictureChooser installed;
    return installed;
}

// The filter follows the formats Qt can read at run time: with png and jpg alone it would be
// "Images (*.png *.jpg)".
QString chooseWithDialog(QWidget* parent) {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    return QVFilePanels::chooseExistingFile(QStringLiteral("picture"), QFileDialog::tr("Choose a Picture"),
                                            QFileDialog::tr("Images (%1)").arg(patterns.join(u' ')), parent);
}

} // namespace

void QVUserViewController::setPictureChooser(PictureChooser picker) {
    chooser() = std::move(picker);
}

QVUserViewController::QVUserViewController(QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(tr("Account"));
    m_imageButton = new QVUserButton(this);
    m_imageButton->setDrawsArrow(false);
    m_imageButton->setShowsUsername(false);
    m_imageButton->setAllowsEditing(true);
    m_imageButton->setImageSize(QSizeF(65, 65));
    m_imageButton->setFixedSize(69, 69);
    m_imageButton->setFocusPolicy(Qt::StrongFocus);
    m_username = new QLabel(this);
    // Plain text, so that a name containing markup shows as typed; a QLabel otherwise detects rich
    // text by itself.
    m_username->setTextFormat(Qt::PlainText);
    QFont light = m_username->font();
    light.setWeight(QFont::Light);
    light.setPointSizeF(light.pointSizeF() * 1.5);
    m_username->setFont(light);
    m_email = new QLabel(this);
    m_email->setTextFormat(Qt::PlainText);
    m_subscriptions = new QVHoverButton(this);
    m_subscriptions->setText(tr("Subscriptions"));
    m_subscriptions->setFocusPolicy(Qt::StrongFocus);
    m_signOut = new QPushButton(tr("Sign Out"), this);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(m_imageButton, 0, 0, 2, 1);
    layout->addWidget(m_username, 0, 1);
    layout->addWidget(m_email, 1, 1);
    // Made without a parent: addLayout below hands it to the grid, which then owns it.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_subscriptions);
    buttons->addStretch();
    buttons->addWidget(m_signOut);
    layout->addLayout(buttons, 2, 0, 1, 2);
    setTabOrder(m_imageButton, m_subscriptions);
    setTabOrder(m_subscriptions, m_signOut);
    connect(m_imageButton, &QAbstractButton::clicked, this, &QVUserViewController::userImageButtonClicked);
    connect(m_subscriptions, &QAbstractButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->userViewControllerDidClickSubscriptions(*this);
    });
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->userViewControllerDidSignOut(*this);
    });
}

// A null user empties both labels and is passed on to the picture button as well.
void QVUserViewController::setUser(const std::shared_ptr<QVUser>& user) {
    m_user = user;
    m_username->setText(user ? user->username() : QString());
    m_email->setText(user ? user->email() : QString());
    m_imageButton->setUser(user);
}

// A file that is not a picture is refused before anything is sent.
void QVUserViewController::userImageButtonClicked() {
    const QString path = chooser() ? chooser()(this) : chooseWithDialog(this);
    // A cancelled choice changes nothing but still emits the signal, so whoever waits on it is
    // released.
    if (path.isEmpty())
        return emit pictureChangeEnded();
    auto picture = QVAccountsRules::readProfilePicture(path);
    if (const auto* error = std::get_if<platform::Error>(&picture)) {
        QVAccountsAlerts::show(*error, this);
        return emit pictureChangeEnded();
    }
    // The reply may arrive after the panel is destroyed; the guarded pointer then reads null,
    // where a captured this would dangle.
    QPointer<QVUserViewController> self = this;
    QVAccountsServices::currentAPI()->updateProfilePictureWithImage(
        std::get<QImage>(picture), [self](const std::shared_ptr<QVUser>& user, const auto& error) {
            // An error takes precedence over a user, and is shown even when the panel has gone,
            // then with a null parent.
            if (error)
                QVAccountsAlerts::show(*error, self);
            else if (self && user)
                self->setUser(user);
            // Emitted after setUser, so listeners already find the new user in place.
            if (self)
                emit self->pictureChangeEnded();
        });
}
