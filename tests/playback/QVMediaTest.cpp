/*
 * Checks QVMedia, QVTrack and the engine choice on objects built in memory, without running a
 * probe. QVMedia holds tracks, subtitles and the active indexes into them; replacing the tracks
 * adjusts the indexes first and calls the observers afterwards. QVEngineChoice reads the support
 * flag, the subtitles and the tracks of a media to tell which engine fits, and
 * QVMediaParser::libvlcProbesFirst also weighs the container. QVTrack turns language codes into
 * one canonical form, from which it can derive a title.
 */
#include "playback/QVMedia.h"

#include "playback/QVEngineChoice.h"
#include "playback/QVMediaParser.h"

#include "subtitles/QVSubtitles.h"

#include <gtest/gtest.h>

namespace {

// The language passes through the setter, so it is canonicalised like any other; left out, it is a
// null string.
std::shared_ptr<QVTrack> track(qint64 type, const QString& id, const QString& language = {}) {
    auto t = std::make_shared<QVTrack>();
    t->setTrackType(type);
    t->setTrackId(id);
    t->setTrackLanguage(language);
    return t;
}

// A side file of the given format.
std::shared_ptr<QVSubtitles> external(qint64 format) {
    auto s = std::make_shared<QVSubtitles>();
    // Having a URL makes these subtitles count as an external file; those below with neither a URL
    // nor an embedded identifier are ignored. The sub extension is the same for each format, so
    // the choice rests on setFormat.
    s->setURL(QUrl(u"file:///x.sub"_qs));
    s->setFormat(format);
    return s;
}

TEST(QVMedia, FreshMediaHasNothingActive) {
    QVMedia media;
    EXPECT_EQ(media.activeVideoIndex(), -1);
    EXPECT_EQ(media.activeAudioIndex(), -1);
    EXPECT_EQ(media.activeSubtitlesIndex(), -1);
    EXPECT_EQ(media.activeAudio(), nullptr);
    EXPECT_EQ(media.activeSubtitles(), nullptr);
    // Before any tracks are set the list is absent, not empty, so callers must test the optional
    // before they dereference it.
    EXPECT_FALSE(media.videoTracks().has_value());
    // A default QSizeF is (-1, -1), so zero here is a value the media sets itself.
    EXPECT_EQ(media.videoSize(), QSizeF(0, 0));
    media.setActiveSubtitlesIndex(0); // equal to the number of subtitles
    EXPECT_EQ(media.activeSubtitles(), nullptr);
}

TEST(QVMedia, SetTracksMovesIndexesBeforeObserversHearOfIt) {
    QVMedia media;
    // The media uses -1 for "nothing active", so -2 can only remain if the observer never ran.
    qint64 seenVideo = -2, seenAudio = -2;
    int calls = 0;
    media.addTracksObserver([&] {
        ++calls;
        seenVideo = media.activeVideoIndex();
        seenAudio = media.activeAudioIndex();
    });
    // A leftover index that fits none of the two audio tracks set next. setTracks has to move it
    // to 0, and the observer must already see that value.
    media.setActiveAudioIndex(5);
    media.setTracks({track(QVTrackTypeVideo, u"0"_qs), track(QVTrackTypeAudio, u"1"_qs),
                     track(QVTrackTypeAudio, u"2"_qs), track(QVTrackTypeText, u"3"_qs)});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenVideo, 0);
    EXPECT_EQ(seenAudio, 0);
    EXPECT_EQ(media.audioTracks()->size(), 2);
    // Audio index 0 leads to the track with identifier 1: the index counts audio tracks, not all
    // tracks.
    EXPECT_EQ(media.activeAudio()->trackId(), u"1"_qs);

    // Without audio the audio index keeps its value.
    media.setActiveAudioIndex(1);
    media.setTracks({track(QVTrackTypeVideo, u"0"_qs)});
    EXPECT_EQ(media.activeAudioIndex(), 1);
    EXPECT_EQ(media.activeAudio(), nullptr); // out of range: no audio tracks
    EXPECT_EQ(calls, 2);
}

TEST(QVMedia, TextTrackWithEmbeddedIdentifier) {
    QVMedia media;
    media.setTracks({track(QVTrackTypeVideo, u"0"_qs), track(QVTrackTypeText, u"2"_qs),
                     track(QVTrackTypeText, u"3"_qs)});
    // The lookup goes by identifier among text tracks only. Identifier 3 sits at position 2 of the
    // list, so a search by position would not find it.
    EXPECT_EQ(media.textTrackWithEmbeddedTrackId(u"3"_qs)->trackId(), u"3"_qs);
    EXPECT_EQ(media.textTrackWithEmbeddedTrackId(u"0"_qs), nullptr); // a video track
    EXPECT_EQ(media.textTrackWithEmbeddedTrackId(std::nullopt), nullptr);
    // A null string counts as no identifier, the same as nullopt.
    EXPECT_EQ(media.textTrackWithEmbeddedTrackId(QString()), nullptr);

    // Embedded subtitles are tied to their track by the embedded identifier alone; they have no
    // URL.
    auto embedded = std::make_shared<QVSubtitles>();
    embedded->setEmbeddedTrackId(u"2"_qs);
    EXPECT_EQ(media.textTrackWithSubtitles(embedded)->trackId(), u"2"_qs);
    // External subtitles whose URL text equals a track identifier are still not that track.
    auto external = std::make_shared<QVSubtitles>();
    external->setURL(QUrl(u"3"_qs));
    EXPECT_EQ(media.textTrackWithSubtitles(external), nullptr);
    // The active index runs over embedded and external subtitles in one list: 0 is the embedded
    // entry, 1 the external one, and 2, equal to the size, selects nothing.
    media.setSubtitles({embedded, external});
    media.setActiveSubtitlesIndex(1);
    EXPECT_EQ(media.activeSubtitles(), external);
    media.setActiveSubtitlesIndex(2);
    EXPECT_EQ(media.activeSubtitles(), nullptr);
}

TEST(QVEngineChoice, SecondEngineOnlyWithDecodableExternalSubtitles) {
    auto embedded = std::make_shared<QVSubtitles>();
    embedded->setEmbeddedTrackId(u"2"_qs);
    auto invalidVTT = std::make_shared<QVSubtitles>(); // no URL, not embedded
    invalidVTT->setFormat(4);
    struct Case {
        const char* name;
        bool flag;
        QVMedia::SubtitlesList subtitles;
        bool expected;
    };
    // The second engine needs the flag and, if there are subtitles, formats it can show. One
    // WebVTT file (4) beside an SRT file (1) is enough to rule it out, as are SSA (2) and embedded
    // subtitles. An entry that is neither embedded nor has a URL does not count, whatever its
    // format.
    const Case cases[] = {
        {"no subtitles", true, {}, true},
        {"flag clear", false, {}, false},
        {"external SRT", true, {external(1)}, true},
        {"embedded only", true, {embedded}, false},
        {"external WebVTT", true, {external(1), external(4)}, false},
        {"external SSA", true, {external(2)}, false},
        {"invalid WebVTT ignored", true, {external(1), invalidVTT}, true},
    };
    for (const Case& c : cases) {
        QVMedia media;
        media.setAVFoundationSupported(c.flag);
        media.setSubtitles(c.subtitles);
        EXPECT_EQ(QVEngineChoice::secondEngineSupportsMedia(media), c.expected) << c.name;
    }
}

TEST(QVTrack, LanguagesAreCanonicalised) {
    // A three-letter code becomes the two-letter one where that exists, so fre and fra both give
    // fr, while fil has none and stays. An underscore turns into a hyphen, the language into lower
    // case and the region into upper case. Text that is no known code, such as english, passes
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"eng", "en"}, {"fre", "fr"}, {"fra", "fr"}, {"ger", "de"}, {"pt_BR", "pt-BR"}, {"pt-br", "pt-BR"},
        {"EN", "en"},  {"fil", "fil"}, {"xx", "xx"},  {"und", "und"}, {"english", "english"},
    };
    for (const auto& [input, expected] : cases) {
        QVTrack t;
        t.setTrackLanguage(QString::fromUtf8(input));
        EXPECT_EQ(t.trackLanguage(), QString::fromUtf8(expected)) << input;
    }
}

TEST(QVTrack, TitlesFromStoredTitleLanguageOrIdentifier) {
    struct Case {
        std::optional<QString> title;
        QString language;
        QString expected;
    };
    // A stored title such as Commentary wins over the language. With no title, the name of the
    // canonical language is used, so pt_BR gives Portuguese (Brazil). With neither a title nor a
    // language that has a name, as for zz, the identifier 3 gives Track 3.
    const Case cases[] = {
        {std::nullopt, u"eng"_qs, u"English"_qs},
        {std::nullopt, u"fr"_qs, u"French"_qs},
        {std::nullopt, u"pt_BR"_qs, u"Portuguese (Brazil)"_qs},
        {u""_qs, u"de"_qs, u"German"_qs},
        {u"Commentary"_qs, u"en"_qs, u"Commentary"_qs},
        {std::nullopt, QString(), u"Track 3"_qs},
        {std::nullopt, u"zz"_qs, u"Track 3"_qs},
        {u""_qs, QString(), u""_qs},
    };
    for (const auto& c : cases) {
        QVTrack t;
        t.setTrackId(u"3"_qs);
        t.setTrackTitle(c.title);
        t.setTrackLanguage(c.language);
        EXPECT_EQ(t.trackTitle(), c.expected) << c.language.toStdString();
    }
}

} // namespace

// Before and beside the probe: which subtitles send a media to libvlc whatever the second
// engine's probe says, which containers point to the second engine, and which media a
// parser for playback asks libvlc about first.
TEST(QVEngineChoice, WhatDecidesBeforeTheSecondEngineProbe) {
    auto invalidSSA = std::make_shared<QVSubtitles>(); // no URL, not embedded
    invalidSSA->setFormat(2);
    // One text track is enough to require libvlc, even when the media lists no subtitles.
    const auto text = track(QVTrackTypeText, u"2"_qs);
    struct Case {
        const char* name;
        const char* url;
        QVMedia::SubtitlesList subtitles;
        QVMedia::TrackList tracks;
        bool needLibvlc;
        bool libvlcFirst;
    };
    // needLibvlc is a firm decision, libvlcFirst only an order of asking. Matroska with nothing
    // known is asked of libvlc first, since it may hold subtitles, yet does not need it. In these
    // cases whatever needs libvlc is also asked there first. Both answers come from a media whose
    // support flag was never set.
    const Case cases[] = {
        {"MP4, nothing known", "file:///f.mp4", {}, {}, false, false},
        {"MP4, side SRT", "file:///f.mp4", {external(1)}, {}, false, false},
        {"MP4, side SSA", "file:///f.mp4", {external(1), external(2)}, {}, true, true},
        {"MP4, invalid SSA ignored", "file:///f.mp4", {invalidSSA}, {}, false, false},
        {"MP4, a text track", "file:///f.mp4", {}, {text}, true, true},
        {"Matroska, nothing known", "file:///f.MKV", {}, {}, false, true},
        {"AVI, side SRT", "file:///f.avi", {external(1)}, {}, false, false},
    };
    for (const Case& c : cases) {
        QVMedia media;
        media.setContentURL(QUrl(QString::fromUtf8(c.url)));
        media.setSubtitles(c.subtitles);
        media.setTracks(c.tracks);
        EXPECT_EQ(QVEngineChoice::subtitlesNeedLibvlc(media), c.needLibvlc) << c.name;
        EXPECT_EQ(QVMediaParser::libvlcProbesFirst(media), c.libvlcFirst) << c.name;
    }
    // These are names that containerTypeWithURL returns. A false answer is no refusal: AVI is not
    // likely for the second engine, yet the table above does not send it to libvlc first.
    const struct {
        const char* container;
        bool second;
    } containers[] = {{"mp4", true}, {"qt", true}, {"mkv", false}, {"webm", false}, {"avi", false}, {"unkw", false}};
    for (const auto& c : containers)
        EXPECT_EQ(QVEngineChoice::secondEngineLikelyForContainer(QString::fromUtf8(c.container)), c.second) << c.container;
}

// A provisional media takes its probe's answer in place: what was found and chosen,
// while its title stays; its tracks observers see the chosen indexes.
TEST(QVMedia, TakesTheProbeOfTheSameContentInPlace) {
    QVMedia shown;
    shown.setTitle(u"Film"_qs);
    shown.setActiveAudioIndex(0);
    QVMedia probed;
    probed.setTitle(u"other"_qs);
    QVMedia::TrackList tracks;
    for (const qint64 type : {QVTrackTypeVideo, QVTrackTypeAudio, QVTrackTypeAudio}) {
        tracks << std::make_shared<QVTrack>();
        tracks.last()->setTrackType(type);
    }
    probed.setTracks(tracks);
    // Has to follow setTracks, which would move the index back to 0.
    probed.setActiveAudioIndex(1);
    probed.setSubtitles({std::make_shared<QVSubtitles>(), std::make_shared<QVSubtitles>()});
    probed.setActiveSubtitlesIndex(1);
    probed.setDuration(60);
    probed.setVideoSize(QSizeF(1920, 1080));
    probed.setContainerFormat(u"mkv"_qs);
    probed.setAVFoundationSupported(true);
    qint64 audioSeen = -2;
    // Registered before the probe is taken and reads shown itself, so it records the state at the
    // moment of the call.
    shown.addTracksObserver([&] { audioSeen = shown.activeAudioIndex(); });
    shown.takeProbeOf(probed);
    EXPECT_EQ(shown.title(), u"Film"_qs);
    // Compares shared pointers: both media now hold the same track objects, not copies.
    EXPECT_EQ(shown.tracks(), tracks);
    // setTracks alone would show the observer index 0; seeing 1 means the chosen index was in
    // place before the observer ran.
    EXPECT_EQ(audioSeen, 1);
    EXPECT_EQ(shown.activeVideoIndex(), 0);
    EXPECT_EQ(shown.activeSubtitles(), probed.subtitles().at(1));
    EXPECT_EQ(shown.duration(), 60);
    EXPECT_EQ(shown.videoSize(), QSizeF(1920, 1080));
    EXPECT_EQ(shown.containerFormat(), u"mkv"_qs);
    EXPECT_TRUE(shown.AVFoundationSupported());
}
