// The application's events reach analytics: a log-in through QVEventsLogger becomes a
// "predefined" record of type "login" in this run's low-priority log.

#include "app/QVTallyEventsSink.h"
#include "crashsdk/tally/Tally.h"
#include "tests/support/FakeAnalyticsUploads.h"
#include "tests/support/TestHelpers.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The payload of the first "predefined" record in any low-priority log of this run.
QVariantMap firstPredefinedRecord() {
    QDirIterator logs(Tally::analyticsRootDirectory(), {u"2.log"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (!log.open(QIODevice::ReadOnly))
            continue;
        for (const qvtest::AnalyticsRecord& record : qvtest::parseEventLog(log.readAll())) {
            if (record.key == "predefined")
                return QJsonDocument::fromJson(record.payload.value_or(QByteArray())).toVariant().toMap();
        }
    }
    return {};
}

} // namespace

TEST(QVTallyEventsSink, ALoginBecomesAPredefinedLoginRecord) {
    Tally::sharedInstance().startWithBetaToken(std::nullopt);
    ASSERT_TRUE(Tally::sharedInstance().analyticsController());
    QVEventsLogger::setSink(std::make_shared<QVTallyEventsSink>());
    QVEventsLogger::logLoginWithMethod(u"email"_s, false, {{u"source"_s, u"menu"_s}});
    QVEventsLogger::setSink(nullptr);

    QVariantMap login;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(login = firstPredefinedRecord()).isEmpty(); }, 5s));
    EXPECT_EQ(login.value(u"predefined_type"_s).toString(), u"login"_s);
    EXPECT_EQ(login.value(u"predefined_attributes"_s).toMap(),
              (QVariantMap{{u"method"_s, u"email"_s}, {u"success"_s, u"false"_s}}));
    EXPECT_EQ(login.value(u"custom_attributes"_s).toMap(), (QVariantMap{{u"source"_s, u"menu"_s}}));
}
