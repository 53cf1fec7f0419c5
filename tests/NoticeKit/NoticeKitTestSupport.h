#pragma once
// What the NoticeKit tests share: a fixture that gives each test a host of its own (its
// own bundle identifier, hence its own defaults file), a recorder of completions, of log
// lines and of opened URLs, and access to the alerts on screen. Main thread only.

#include "NoticeKit/NKMessage.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

class QMessageBox;

namespace nktest {

// A JSON object written in the test, decoded as NoticeKit decodes documents.
QVariantMap object(const char* json);

// Every completion call, in order.
struct CompletionLog {
    QList<NKMessageStatus> statuses;
    QList<std::shared_ptr<NKMessage>> messages;
    QList<std::optional<NKError>> errors;

    NKMessageCompletion completion();
    int calls() const { return int(statuses.size()); }
};

// The warnings and other lines logged while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& prefix) const;
};

// Receives what QDesktopServices::openUrl opens for http and https while it lives.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls();
    ~OpenedUrls() override;
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// The visible alert, if any, and a press on its n-th button.
QMessageBox* visibleAlert();
int visibleAlertCount();
void pressButton(QMessageBox* alert, int index);

// The value stored under `key` in the test host's defaults file, read from the file's
// bytes as a CBOR map (the format the application shares).
QVariant storedDefault(const QString& key);

class NoticeKitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets an Info value of the host for this test.
    static void setInfo(const QString& key, const QVariant& value);

    QString bundleIdentifier;
    CompletionLog log;
};

} // namespace nktest
