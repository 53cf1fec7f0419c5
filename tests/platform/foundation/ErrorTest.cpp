/*
 * Checks that an error describes itself with its given text, or else by its domain and code, and
 * that two different errors compare unequal.
 */
#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

using platform::Error;

TEST(Error, DescriptionComesFromUserInfoOrNamesDomainAndCode) {
    const Error described =
        Error::withDescription(QStringLiteral("QVErrorDomain"), 4, QStringLiteral("Invalid."));
    EXPECT_EQ(described.localizedDescription(), QStringLiteral("Invalid."));
    EXPECT_EQ(described.code(), 4);

    const Error bare(QStringLiteral("TKErrorDomain"), 2);
    EXPECT_TRUE(bare.localizedDescription().contains(QStringLiteral("TKErrorDomain error 2")));
    EXPECT_FALSE(bare == described);
}
