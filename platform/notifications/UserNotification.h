#pragma once
// One user notification: its texts, buttons, extra actions and delivery date, and how
// the user answered it. Made and read on the main thread; held by std::shared_ptr.

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace platform {

struct UserNotificationAction {
    QString identifier;
    QString title;
};

class UserNotification {
public:
    enum ActivationType { None = 0, ContentsClicked = 1, ActionButtonClicked = 2, Replied = 3,
                          AdditionalActionClicked = 4 };

    QString title;
    QString subtitle;
    QString informativeText;
    // Shown beside the texts; sent at most 256 pixels on its longer side.
    QImage contentImage;
    // A sound theme name played when it shows; empty: silent.
    QString soundName;
    static inline const QString DefaultSoundName = QStringLiteral("message-new-instant");
    QString identifier;
    QDateTime deliveryDate; // invalid: at once
    bool hasActionButton = true;
    QString actionButtonTitle;
    QString otherButtonTitle;
    QList<UserNotificationAction> additionalActions;
    QVariantMap userInfo;
    // Milliseconds the server shows it: -1 its own choice, 0 until the user closes it.
    int expireTimeout = -1;

    ActivationType activationType = None;
    std::optional<UserNotificationAction> additionalActivationAction;
};

} // namespace platform
