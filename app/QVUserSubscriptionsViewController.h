#pragma once
// The signed-in user's subscribed titles. For now a titled page. Main thread only.

#include "app/QVTitledPage.h"

class QVUserSubscriptionsViewController : public QVTitledPage {
    Q_OBJECT
public:
    explicit QVUserSubscriptionsViewController(QWidget* parent = nullptr);
};
