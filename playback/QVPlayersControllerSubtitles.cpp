// Gathering subtitles, ordering tracks, probing the media and starting playback.

#include "playback/QVPlayersController.h"

#include "playback/QVMedia.h"
#include "playback/QVMediaParser.h"
#include "playback/QVPendingProbe.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVItem.h"
#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "subtitles/QVSubtitles.h"
#include "subtitlesearch/QVSubtitlesSearcher.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace QVPlayersControllerSupport;

// Takes an item from its address to a playing engine: subtitles are gathered, the media is probed,
// its tracks are ordered, the saved position is looked up and the player gets the media. Files
// beside the item come first and an online search is the fallback; both lead to the three-argument
// startPlayingWithInfo, then to didProbeMedia and the one-argument startPlayingWithInfo. When the
// probe runs past its bound, an engine started ahead of it may decide instead, watched by a timer
// kept in info->engineWait. Steps in between live in QVPlayerInfo, and late answers find their
// objects through weak pointers, giving up when these are gone.
void QVPlayersController::prepareSubtitlesAndPlayWithInfo(const InfoPtr& info, const QUrl& contentURL) {
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    subtitlesWithInfo(info, contentURL,
                      [weakSelf, weakInfo, contentURL](const SubtitlesList& subtitles, const std::optional<platform::Error>& error) {
                          auto self = weakSelf.lock();
                          auto info = weakInfo.lock();
                          const PlayerPtr player = info ? info->player : nullptr;
                          if (!self || !player)
                              return;
                          QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("%1 subtitles for %2"), subtitles.size(), contentURL);
                          // Playback starts first and the error is shown after it: missing
                          // subtitles do not hold up the film.
                          self->startPlayingWithInfo(info, contentURL, subtitles);
                          if (error)
                              self->showNonFatalErrorWithPlayer(player, QStringLiteral("Error loading subtitles: %@"), *error);
                      });
}

// Answers from the first source that has something: the item's own files, then a search. An item
// with files is never searched for, even if none of them can be read.
void QVPlayersController::subtitlesWithInfo(const InfoPtr& info, const QUrl& contentURL,
                                            const SubtitlesCompletion& completion) {
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    auto resolved = [weakSelf, weakInfo, contentURL, completion](const QList<QUrl>& urls,
                                                                 const std::optional<platform::Error>& error) {
        auto self = weakSelf.lock();
        auto info = weakInfo.lock();
        if (!self || !info)
            return;
        if (!urls.isEmpty()) {
            self->loadSubtitleFiles(urls, completion);
            return;
        }
        // All three must hold: the setting is on, the address does not end in m3u8 in any case,
        // and the item does not refuse. An item with no opinion counts as willing.
        const bool search = QVSettingsManager::sharedManager().boolForSetting(QStringLiteral("automatically-search-subtitles"))
            && QFileInfo(contentURL.path()).suffix().toLower() != QLatin1StringView("m3u8")
            && info->playableItem->shouldSearchForSubtitles().value_or(true);
        if (!search) {
            completion({}, error);
            return;
        }
        self->searchSubtitlesWithItem(info->item, [completion, error](const SubtitlesList& found,
                                                                      const std::optional<platform::Error>& searchError) {
            ensureUniqueTitles(found);
            // Found subtitles silence any earlier error. With none found, the search's error is
            // preferred to the one from resolving the files.
            completion(found, !found.isEmpty() ? std::nullopt : (searchError ? searchError : error));
        });
    };
    // The answer is moved to the main queue whichever thread it comes on, because `resolved` goes
    // on to use the controller and its info.
    QVItem::resolveSubtitlesForItem(info->playableItem, [resolved](const QList<QUrl>& urls,
                                                                   const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([resolved, urls, error] { resolved(urls, error); });
    });
}

// Files that cannot be read are left out: asking with an error out makes the reader
// refuse them instead of handing back subtitles without a language that fail later. A
// media server's files are fetched here (blocking this worker up to the fetch's deadline);
// one that fails leaves the media without it, and the log says why.
void QVPlayersController::loadSubtitleFiles(const QList<QUrl>& urls, const SubtitlesCompletion& completion) {
    platform::DispatchQueue::global(platform::DispatchPriority::High)->async([urls, completion] {
        SubtitlesList loaded;
        for (const auto& url : urls) {
            std::optional<platform::Error> error;
            auto subtitles = QVSubtitles::subtitlesWithURL(url, &error);
            if (subtitles && !error)
                loaded << subtitles;
            else
                QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("skipping subtitles %1: %2"), url, error);
        }
        // Titles are made unique here, while this worker alone holds the new objects, and before
        // the list is handed to the main queue.
        ensureUniqueTitles(loaded);
        // No error is passed even when every file was skipped: the caller then gets an empty list
        // and starts without subtitles.
        platform::DispatchQueue::main()->async([completion, loaded] { completion(loaded, std::nullopt); });
    });
}

// The searcher is made on first need, after the configuration has been brought up to date; later
// searches use it directly. Answers reach `completion` on the main queue in either case.
void QVPlayersController::searchSubtitlesWithItem(const ItemPtr& item, const SubtitlesCompletion& completion) {
    auto onMain = [completion](const SubtitlesList& subtitles, const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([completion, subtitles, error] { completion(subtitles, error); });
    };
    if (m_subtitlesSearcher) {
        m_subtitlesSearcher->searchSubtitlesWithItem(item, onMain);
        return;
    }
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    m_c.updateConfigIfNeeded([weakSelf, item, onMain](const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([weakSelf, item, onMain, error] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // No searcher is made after a failed update, so the next search asks for the
            // configuration again.
            if (error) {
                onMain({}, error);
                return;
            }
            // Checked again because two searches may have waited for the same update; the second
            // uses the searcher that the first made.
            if (!self->m_subtitlesSearcher)
                self->m_subtitlesSearcher = self->m_c.makeSearcher();
            self->m_subtitlesSearcher->searchSubtitlesWithItem(item, onMain);
        });
    });
}

// Numbers titles that occur more than once, changing the shared objects although the list is
// const. Three named "English" become "English (1)", "English (2)" and "English (3)"; a title that
// occurs once stays as it is.
void QVPlayersController::ensureUniqueTitles(const SubtitlesList& subtitles) {
    QHash<QString, std::pair<std::shared_ptr<QVSubtitles>, int>> seen;
    for (const auto& subtitles : subtitles) {
        const QString title = subtitles->title();
        auto it = seen.find(title);
        if (it == seen.end()) {
            seen.insert(title, {subtitles, 0});
            continue;
        }
        // References into the hash entry, so the new count is kept for the next duplicate. Zero
        // means that the first holder still has its plain title: the second one found renames it
        // to "(1)" and takes "(2)" itself.
        auto& [first, count] = *it;
        if (count == 0) {
            first->setTitle(QStringLiteral("%1 (%2)").arg(title).arg(1));
            count = 1;
        }
        subtitles->setTitle(QStringLiteral("%1 (%2)").arg(title).arg(++count));
    }
}

// The entry that stands for no subtitles. arrangeTracksOfMedia puts it at index 0, and
// playerDidSelectSubtitles falls back to that index.
std::shared_ptr<QVSubtitles> QVPlayersController::disabledSubtitles() {
    auto subtitles = std::make_shared<QVSubtitles>();
    subtitles->setTitle(localized(QStringLiteral("Disabled")));
    return subtitles;
}

QStringList QVPlayersController::preferredLanguagesForSorting() const {
    QStringList languages;
    // Lowered because indexOfLanguage compares with regard to case.
    for (const auto& language : m_c.preferredLanguages())
        languages << language.toLower();
    return languages;
}

// Gives the language's place in the preferred list, lower being better, or nothing when it has
// none. An exact match wins; otherwise "pt_br" is tried as "pt-br", and a two-letter "en" takes
// the first entry that begins with it, such as "en-us". Longer codes without an underscore match
// only exactly.
std::optional<qsizetype> QVPlayersController::indexOfLanguage(const QString& language,
                                                              const QStringList& preferredLanguages) {
    if (language.isEmpty())
        return std::nullopt;
    if (const qsizetype at = preferredLanguages.indexOf(language); at >= 0)
        return at;
    if (language.contains(u'_')) {
        const qsizetype at = preferredLanguages.indexOf(QString(language).replace(u'_', u'-'));
        return at >= 0 ? std::optional<qsizetype>(at) : std::nullopt;
    }
    if (language.size() == 2) {
        for (qsizetype i = 0; i < preferredLanguages.size(); ++i) {
            if (preferredLanguages.at(i).startsWith(language))
                return i;
        }
    }
    return std::nullopt;
}

QVPlayersController::TrackList QVPlayersController::trackArrayBySortingTracks(const TrackList& tracks) const {
    return trackArrayBySortingTracks(tracks, {});
}

// An empty `given` means the languages from m_c.preferredLanguages(), which is what the
// one-argument form relies on.
QVPlayersController::TrackList QVPlayersController::trackArrayBySortingTracks(const TrackList& tracks,
                                                                              const QStringList& given) const {
    const QStringList languages = given.isEmpty() ? preferredLanguagesForSorting() : given;
    std::vector<std::pair<std::optional<qsizetype>, std::shared_ptr<QVTrackProtocol>>> keyed;
    // Each track's place is worked out once here, not again at every comparison of the sort.
    for (const auto& track : tracks)
        keyed.emplace_back(indexOfLanguage(track->trackLanguage(), languages), track);
    // Tracks with a place go before those without. Equal places, and two tracks without one,
    // compare as equal and keep their order thanks to the stable sort. With en and fr preferred,
    // the tracks de, fr, en come out as en, fr, de.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first && !b.first)
            return true;
        return a.first && b.first && *a.first < *b.first;
    });
    TrackList sorted;
    for (const auto& [place, track] : keyed)
        sorted << track;
    return sorted;
}

namespace {

// NaN and infinity fail as well as zero and negative numbers, so a length that is no real length
// is treated as unknown.
bool isPositive(double value) {
    return std::isfinite(value) && value > 0;
}

} // namespace

void QVPlayersController::startPlayingWithInfo(const InfoPtr& info, const QUrl& contentURL, const SubtitlesList& subtitles) {
    const auto [title, subtitle] = titleWithItem(info->item);
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    // The whole start (probe, engine, playOnly) waits, so that it cannot overtake the
    // start of a file given before it.
    if (waitsForStartTurn(info->player, [weakSelf, weakInfo, contentURL, subtitles] {
            auto self = weakSelf.lock();
            auto info = weakInfo.lock();
            if (self && info && info->player)
                self->startPlayingWithInfo(info, contentURL, subtitles);
        }))
        return;
    // The file's own probe, started while it was being identified, when it is this content.
    const auto probe = std::exchange(info->pendingProbe, nullptr);
    if (info->provisionalMedia && (!probe || probe->url() != contentURL)) {
        // The engine started while the file was identified is not this content's.
        info->provisionalMedia = nullptr;
        info->heldProbe = nullptr;
    }
    if (probe && probe->url() == contentURL) {
        // An engine is started ahead only while the probe is still at work; with the answer
        // already there it would gain nothing.
        if (!probe->isDone() && !info->provisionalMedia)
            startProvisionally(info, contentURL, subtitles);
        // playerDidFailWithError can only run the probe stored in heldProbe, so a held one that is
        // not stored there is handed over here.
        if (probe->isHeld() && info->heldProbe != probe)
            letEngineAnswerProbe(info, probe);
        // A finished probe goes on to didProbeMedia too. When it has no media, an empty one is
        // given the title and address, so that an alert has something to name; the null `parsed`
        // still tells didProbeMedia of the failure.
        probe->whenDone([weakSelf, weakInfo, contentURL, subtitles, title, subtitle](
                            const std::shared_ptr<QVMedia>& parsed, const std::optional<platform::Error>& error) {
            auto self = weakSelf.lock();
            auto info = weakInfo.lock();
            if (!self || !info)
                return;
            auto media = parsed ? parsed : std::make_shared<QVMedia>();
            media->setTitle(title);
            media->setSubtitle(subtitle);
            if (!parsed)
                media->setContentURL(contentURL);
            self->didProbeMedia(info, media, subtitles, parsed, error);
        });
        return;
    }
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(contentURL);
    media->setTitle(title);
    media->setSubtitle(subtitle);
    // The side files go to the probe, which may learn from them that libvlc plays the
    // media; the list is made again from the probe's tracks and them below.
    media->setSubtitles(subtitles);
    // The callback keeps `media` alive itself, since on a failure it is what the alert refers to.
    // The controller and info are held weakly and may go while the probe runs.
    m_c.parseMedia(media, [weakSelf, weakInfo, subtitles, media](const std::shared_ptr<QVMedia>& parsed,
                                                                 const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([weakSelf, weakInfo, subtitles, media, parsed, error] {
            auto self = weakSelf.lock();
            auto info = weakInfo.lock();
            if (self && info)
                self->didProbeMedia(info, media, subtitles, parsed, error);
        });
    });
}

// Sorts the probe's outcome into three: an expired one may be left to the engine, any other error
// or an empty local file ends in an alert, and the rest goes on to play. `media` names the content
// for logs and alerts; `parsed` is what gets played.
void QVPlayersController::didProbeMedia(const InfoPtr& info, const std::shared_ptr<QVMedia>& media,
                                        const SubtitlesList& subtitles, const std::shared_ptr<QVMedia>& parsed,
                                        const std::optional<platform::Error>& error) {
    const PlayerPtr player = info->player;
    if (!player)
        return;
    // The order matters: an engine that has already opened the media is used at once, and only
    // otherwise does a wait for it begin. If either returns true it has taken over the start, and
    // no alert may follow here.
    if (error && QVMediaParser::isExpiry(*error) &&
        (goOnWithEngineStartedAhead(info, player, subtitles) ||
         leaveMediaToEngine(info, player, media->contentURL(), subtitles, *error)))
        return;
    // A local file in which the probe found no track at all is no media: the engine
    // would "play" it silently and the window would wait for ever.
    const bool empty = parsed && parsed->contentURL().isLocalFile() && parsed->tracks().isEmpty();
    if (error || !parsed || empty) {
        showFatalErrorWithPlayerMedia(player, media, error ? *error : ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
        return;
    }
    QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("probed %1"), media->contentURL());
    arrangeTracksOfMedia(*parsed, subtitles);
    info->media = parsed;
    // Zero stands for an unknown duration; initialPlaybackTimeWithInfo then starts at the
    // beginning.
    info->duration = isPositive(parsed->duration()) ? parsed->duration() : 0;
    calculateEstimatedEndWithInfo(info);
    startPlayingWithInfo(info);
}

bool QVPlayersController::goOnWithEngineStartedAhead(const InfoPtr& info, const PlayerPtr& player,
                                                    const SubtitlesList& subtitles) {
    // The probe's bound passed (a loaded machine), but the engine started ahead of it has
    // opened the media: that says more of it than the probe's silence.
    const auto media = info->provisionalMedia;
    // The player must still hold the very media that was started ahead; if it holds another, its
    // opened length would say nothing about this one.
    if (!media || info->provisionalEngineFailed || player->media() != media)
        return false;
    // No value means that the engine has not opened the media yet. A value of 0 does count as
    // opened, but then the duration already in the media is left as it is.
    const auto length = player->openedMediaLength();
    if (!length)
        return false;
    QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("the probe of %1 ran past its bound; its engine has opened it"),
              media->contentURL());
    if (*length > 0)
        media->setDuration(*length);
    arrangeTracksOfMedia(*media, subtitles);
    info->media = media;
    info->duration = isPositive(media->duration()) ? media->duration() : 0;
    calculateEstimatedEndWithInfo(info);
    startPlayingWithInfo(info);
    return true;
}

namespace {

// Ends the engine wait of `info`, if any: its timer goes once its tick, which may be the
// one running now, has returned.
std::optional<QVPlayerInfo::EngineWait> takeEngineWait(QVPlayerInfo& info) {
    // Emptied before anything else, so that a tick and a failure report cannot both end the same
    // wait: the second finds none. The returned wait still carries the refusal and the subtitles,
    // but no timer.
    auto wait = std::exchange(info.engineWait, std::nullopt);
    if (wait)
        wait->timer.release()->deleteLater();
    return wait;
}

} // namespace

// Returns true when it has taken charge of the outcome: a timer then asks the engine until
// endEngineWait settles it. On false nothing is pending and the caller shows the probe's error.
bool QVPlayersController::leaveMediaToEngine(const InfoPtr& info, const PlayerPtr& player, const QUrl& contentURL,
                                            const SubtitlesList& subtitles, const platform::Error& refusal) {
    // A probe's silence says nothing of a file: a busy machine or a disk waking up is
    // slow to answer it, and the engine opens the same file on its own.
    if (!contentURL.isLocalFile() || info->provisionalEngineFailed)
        return false;
    // Without an engine started ahead, one is started now. If there is one but the player has
    // since been given other media, it cannot answer for this file.
    if (!info->provisionalMedia)
        startProvisionally(info, contentURL, subtitles);
    else if (player->media() != info->provisionalMedia)
        return false;
    QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("the probe of %1 ran past its bound; its engine decides"),
              contentURL);
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(100);
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    // The info owns this timer through engineWait, so the callback holds it weakly; a strong
    // pointer would make the two keep each other alive.
    QObject::connect(timer.get(), &QTimer::timeout, [weakSelf, weakInfo, since = std::chrono::steady_clock::now()] {
        auto self = weakSelf.lock();
        auto info = weakInfo.lock();
        // (A record the window no longer plays, another item having taken its place, ends.)
        if (info && (!self || !info->player || self->infoWithPlayer(info->player) != info))
            takeEngineWait(*info);
        // Also catches a wait ended just above, which is why `self` and the player can be used
        // below without another check.
        if (!info || !info->engineWait)
            return;
        // Until the limit, a tick that finds the media unopened changes nothing and the next comes
        // 100 ms later. After it, the tick counts as a failure and brings the alert.
        const bool late = std::chrono::steady_clock::now() - since >= self->m_c.intervals.engineOpenWait;
        self->endEngineWait(info, info->player, late);
    });
    timer->start();
    // Stored after start(), which is in time: ticks come from the event loop, so none can run
    // before this method has returned.
    info->engineWait = QVPlayerInfo::EngineWait{refusal, subtitles, std::move(timer)};
    return true;
}

// Called by each tick and by a provisional engine's failure. False means that there is no wait or
// that it goes on; true means it is over, with playback under way or the alert shown.
bool QVPlayersController::endEngineWait(const InfoPtr& info, const PlayerPtr& player, bool failed) {
    if (!info->engineWait)
        return false;
    if (!failed && !player->openedMediaLength())
        return false;
    // Taken before either outcome, so that the timer cannot tick into a start or an alert already
    // under way.
    const auto wait = takeEngineWait(*info);
    if (!failed && goOnWithEngineStartedAhead(info, player, wait->subtitles))
        return true;
    // Picked before provisionalMedia is cleared, so that the alert can name it. The error shown is
    // the probe's own refusal, kept since the wait began. With the field cleared, later failures
    // of this player take the ordinary fatal path.
    const auto media = info->provisionalMedia ? info->provisionalMedia : info->media;
    info->provisionalMedia = nullptr;
    showFatalErrorWithPlayerMedia(player, media, wait->refusal);
    return true;
}

// Chooses the audio track and builds the subtitles menu from the media's own text tracks and the
// `external` files. A single audio track is left alone, as there is nothing to choose.
void QVPlayersController::arrangeTracksOfMedia(QVMedia& media, const SubtitlesList& external) const {
    const auto audio = media.audioTracks().value_or(QVMedia::TrackList{});
    if (audio.size() >= 2) {
        const auto sorted = trackArrayBySortingTracks(TrackList(audio.begin(), audio.end()));
        // The media's audio list keeps its order and only the active index moves, so the best
        // track is looked up in the original list. With fr, en and English preferred, the index
        // becomes 1.
        for (qsizetype i = 0; i < audio.size(); ++i) {
            if (audio.at(i) == sorted.first())
                media.setActiveAudioIndex(i);
        }
    }
    SubtitlesList all;
    for (const auto& track : media.textTracks().value_or(QVMedia::TrackList{})) {
        if (auto subtitles = QVSubtitles::subtitlesWithTrack(*track))
            all << subtitles;
    }
    // Side files go after the media's own tracks; as the sort is stable, an embedded track stays
    // ahead of a file with the same place.
    all << external;
    // With nothing to choose from, the list stays empty, without a "Disabled" entry, and -1 marks
    // that none is active.
    if (all.isEmpty()) {
        media.setSubtitles({});
        media.setActiveSubtitlesIndex(-1);
        return;
    }
    // Subtitles have their own language setting; when it is empty, the sort falls back to the
    // general preferred languages.
    const auto sorted = trackArrayBySortingTracks(TrackList(all.begin(), all.end()),
                                                  QVSettingsManager::preferredSubtitlesLanguages());
    SubtitlesList list{disabledSubtitles()};
    for (const auto& track : sorted)
        list << std::static_pointer_cast<QVSubtitles>(track);
    media.setSubtitles(list);
    // Index 0 is the "Disabled" entry, so 1 is the best match: media that has subtitles starts
    // with them on.
    media.setActiveSubtitlesIndex(1);
}

void QVPlayersController::startPlayingWithInfo(const InfoPtr& info) {
    const PlayerPtr player = info->player;
    if (!player)
        return;
    playOnly(player, info->media ? info->media->contentURL() : QUrl());
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    // `info` is held strongly until the position is known, but its player may have gone by then,
    // so it is read and checked again.
    initialPlaybackTimeWithInfo(info, [weakSelf, info](double time) {
        auto self = weakSelf.lock();
        const PlayerPtr player = info->player;
        if (!self || !player)
            return;
        // Set before the player gets the media, because actOnState reads it at the engine's
        // readiness report to choose between a seek and a plain play.
        info->initialPlaybackTime = time;
        info->lastDBSavedTime = time;
        self->giveMediaToPlayer(info, player);
        if (auto delegate = self->m_delegate.lock())
            delegate->playersControllerDidAddPlayer(*self, player);
    });
}

void QVPlayersController::initialPlaybackTimeWithInfo(const InfoPtr& info, const std::function<void(double time)>& completion) {
    // Taken out even if the missing duration makes it useless below, so that an old lookup cannot
    // serve a later start.
    const auto lookup = std::exchange(info->savedPosition, nullptr);
    if (!isPositive(info->duration)) {
        QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("no duration: starting at 0"));
        completion(0);
        return;
    }
    // The saved position is a fraction of the duration: 0.25 of 2400 s starts at 600 s. Zero,
    // negative or non-finite positions start at 0.
    const auto answer = [info, completion](double position) {
        QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("saved position %1 of %2"), position, info->duration);
        completion(isPositive(position) ? position * info->duration : 0);
    };
    // A lookup begun earlier saves a second question to the catalogue; either way `completion`
    // gets seconds.
    if (lookup)
        lookup->whenDone(answer);
    else
        database().savedPositionWithItem(info->item,
                                         [answer](const ItemPtr&, double position, double, double) { answer(position); });
}
