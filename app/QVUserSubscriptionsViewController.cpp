/*
 * Supplies only a translated title; the page's text stays empty.
 */
#include "app/QVUserSubscriptionsViewController.h"

QVUserSubscriptionsViewController::QVUserSubscriptionsViewController(QWidget* parent)
    : QVTitledPage(tr("Subscriptions"), QString(), parent) {}
