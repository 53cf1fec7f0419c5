// The browsing views over Debian's minidlna, run again by this executable inside private
// network namespaces (tests/Netvane/upnp-namespace.sh): the registry's library of the
// server is listed under "Media Servers", and its group page lists the server's videos.

#include "Netvane/UPNPHTTPServer.h"
#include "browse/QVGroupViewController.h"
#include "browse/QVItemView.h"
#include "browse/QVLibraryListViewController.h"
#include "casting/QVLibrariesUPnPBridge.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVGroupController.h"
#include "libraries/QVLibrariesRegistry.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UPnPNamespace.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QStringList cellTitles(const QVGroupViewController& page) {
    QStringList titles;
    for (const QVIndexPath& path : page.collectionView()->indexPathsInView())
        if (const auto* cell = page.collectionView()->cellAtIndexPath(path))
            titles << cell->titleText();
    titles.sort();
    return titles;
}

} // namespace

TEST(BrowsePeers, TheMediaServerIsListedAndItsPageListsItsVideos) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    // minidlna keeps an event connection open without writing: a short head time-out ends it.
    UPNPHTTPServer::setDefaultHeadTimeout(1s);
    QVSettingsManager::sharedManager().setBool(false, QString(QVSettingsKey::IgnoreSmallVideos));
    auto registry = QVLibrariesRegistry::create({QVLibrariesUPnPBridge::create(), nullptr, nullptr});
    ASSERT_TRUE(qvtest::waitUntil([&] { return !registry->libraries().isEmpty(); }, 30s));
    const QVLibraryPtr library = registry->libraries().front();

    QVLibraryListViewController list;
    list.setLibraries(registry->libraries());
    QStringList rows;
    for (const auto& row : list.rows())
        rows << (row.library ? row.library->libraryTitle() : u"[%1]"_s.arg(row.title));
    EXPECT_EQ(rows, (QStringList{u"[Media Servers]"_s, u"Quenvo Test Server"_s}));

    QVGroupViewController page;
    page.resize(800, 600);
    page.show();
    auto controller = QVGroupController::create(library, nullptr, &page);
    // The server's two videos (its mp3 is no video), each once.
    ASSERT_TRUE(qvtest::waitUntil([&] { return cellTitles(page).size() == 2 && !controller->isLoading(); }, 60s))
        << cellTitles(page).join(u" | "_s).toStdString();
    const QStringList titles = cellTitles(page);
    EXPECT_TRUE(titles.filter(u"clip"_s).size() == 1 && titles.filter(u"Quenvo Test Movie"_s).size() == 1)
        << titles.join(u" | "_s).toStdString();
    QVSettingsManager::sharedManager().setValue({}, QString(QVSettingsKey::IgnoreSmallVideos));
}
