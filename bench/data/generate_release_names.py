#!/usr/bin/env python3
"""Writes the default input of the release-name benchmark: varied file and release
names (movies, series, anime, multi-episode, dated shows, noise, paths) built from
invented titles and common release tags. Deterministic: the same seed gives the
same list.

    python3 bench/data/generate_release_names.py > bench/data/release-names.txt
"""

import random
import sys

ADJECTIVES = ["Silent", "Crimson", "Hollow", "Electric", "Broken", "Golden", "Last", "Midnight", "Paper",
              "Quiet", "Restless", "Hidden", "Northern", "Burning", "Glass", "Lonely", "Wild", "Iron",
              "Velvet", "Distant", "Frozen", "Little", "Savage", "Bitter", "Lucky", "Secret"]
NOUNS = ["Harbor", "Orchard", "Signal", "Lantern", "Frontier", "Kingdom", "Engine", "Garden", "Witness",
         "Tide", "Comet", "Archive", "Parade", "Circuit", "Meridian", "Canyon", "Ledger", "Falcon",
         "Mirror", "Carnival", "Summit", "Voyage", "Compass", "Outpost", "Tower", "Alibi"]
PEOPLE = ["Mr. Abernathy", "Dr. Quill", "Agnes", "The Marlowes", "Captain Ferro", "Ms. Okafor",
          "Uncle Theo", "Lady Brandt", "Sister Ruth", "Professor Vale"]
ACRONYMS = ["S.T.O.R.M.", "N.O.V.A.", "K.I.T.E.", "A.R.C.", "U.F.O.", "V.I.P."]
FOREIGN = ["Élan Vital", "Straße der Träume", "Ночной Поезд", "東京の灯り", "La Forêt Perdue",
           "Señora Luna", "Øresund Nights", "夜明けの街", "Città Aperta", "Über Alles Anders",
           "مدينة الضوء", "בית הים", "Ἀρχή", "서울의 밤"]
ANIME = ["Tsubasa no Kioku", "Hoshi Kage", "Kaze Monogatari", "Yume Tantei", "Gin no Ryuu",
         "Sora Kakeru", "Mahou Shoujo Rin", "Kuroi Neko Kissa", "Tetsu no Kishi", "Hana to Kamen"]
SHOW_TEMPLATES = ["The {n}", "{a} {n}", "{n} Street", "House of {n}s", "{a} {n} Files", "Inside the {n}",
                  "{n} & Sons", "Tales from the {n}"]
DAILY_SHOWS = ["The Evening Report", "Late Night with Harlan", "Morning Desk", "Week in Review",
               "The Daily Roundup", "Tonight Live"]

QUALITIES = ["480p", "720p", "1080p", "2160p"]
SOURCES = ["HDTV", "hdtv", "WEB-DL", "web-dl", "WEBRip", "webrip", "BluRay", "bluray", "BRRip", "brrip",
           "DVDRip", "dvdrip", "HDRip", "hdrip", "DVDSCR", "dvdscr", "CAM", "cam", "TS", "ts", "R5", "r5",
           "PDTV", "pdtv", "WEB DL", "web dl", "BDRip", "bdrip", "DSRip"]
CODECS = ["x264", "X264", "x265", "h264", "H.264", "XviD", "xvid", "DivX", "divx", "HEVC", "AAC", "aac",
          "AC3", "ac3", "DD5.1", "DTS"]
GROUPS = ["LOL", "DIMENSION", "KILLERS", "FLEET", "SPARKS", "GECKOS", "NTb", "YIFY", "ETRG", "CtrlHD",
          "FGT", "AMZN", "iNTERNAL", "PROPER", "REPACK", "ReEnc"]
EXTENSIONS = ["mkv", "avi", "mp4", "mov", "wmv", "ogm", "m4v", "ts", "webm", "rmvb", "MKV", "AVI", "srt",
              "nfo", "torrent", ""]
FOLDERS = ["/media/Movies", "/home/user/Videos", "/mnt/nas/TV", "/Volumes/Backup/Series",
           "/srv/downloads/complete", "~/Downloads", "/media/disk/Anime", "/data/Films 2019"]
NOISE = ["sample.mkv", "Sample", "RARBG.txt", "!!!", "...", "___", "-", " ", "????", "(1)", "[]",
         "README", "Thumbs.db", "01.mkv", "2010.mkv", "S01E01.mkv", "1x01", "movie.part1.rar",
         "CD1.avi", "track 12.mp4", "IMG_2023.MOV", "VID-20190412-WA0003.mp4", "desktop.ini",
         "%20encoded%20name.mkv", "a" * 300, "9" * 64, "x.y.z", ".hidden.mkv", "name.", "🎬🍿.mkv"]


def title(rng):
    kind = rng.random()
    if kind < 0.35:
        return f"{rng.choice(ADJECTIVES)} {rng.choice(NOUNS)}"
    if kind < 0.55:
        return f"The {rng.choice(NOUNS)}"
    if kind < 0.65:
        return f"{rng.choice(PEOPLE)} and the {rng.choice(NOUNS)}"
    if kind < 0.72:
        return f"{rng.choice(ACRONYMS)} {rng.choice(NOUNS)}"
    if kind < 0.82:
        return rng.choice(FOREIGN)
    return f"{rng.choice(ADJECTIVES)} {rng.choice(ADJECTIVES)} {rng.choice(NOUNS)}"


def show(rng):
    if rng.random() < 0.15:
        return rng.choice(ACRONYMS).rstrip(".")
    return rng.choice(SHOW_TEMPLATES).format(a=rng.choice(ADJECTIVES), n=rng.choice(NOUNS))


def join(words, rng):
    separator = rng.choice([".", ".", ".", " ", "_"])
    return separator.join(words).replace(" ", separator)


def tags(rng, count):
    pool = [rng.choice(QUALITIES), rng.choice(SOURCES), rng.choice(CODECS)]
    rng.shuffle(pool)
    return pool[:count]


def with_extension(name, rng):
    extension = rng.choice(EXTENSIONS)
    return f"{name}.{extension}" if extension else name


def with_group(name, rng):
    return f"{name}-{rng.choice(GROUPS)}" if rng.random() < 0.6 else name


def movie(rng):
    words = [title(rng)]
    if rng.random() < 0.85:
        year = rng.randint(1925, 2029)
        words.append(f"({year})" if rng.random() < 0.2 else str(year))
    words += tags(rng, rng.randint(0, 3))
    return with_extension(with_group(join(words, rng), rng), rng)


def episode_marker(rng, season, episode):
    form = rng.random()
    if form < 0.45:
        return f"S{season:02d}E{episode:02d}"
    if form < 0.55:
        return f"s{season:02d}e{episode:02d}"
    if form < 0.70:
        return f"{season}x{episode:02d}"
    if form < 0.78:
        return f"{season}{episode:02d}"
    if form < 0.84:
        return f"S{season:02d} - E{episode:02d}"
    if form < 0.92:
        return f"S{season:02d}E{episode:02d}E{episode + 1:02d}"
    return f"S{season:02d}E{episode:02d}-E{episode + 1:02d}" + (f"-E{episode + 2:02d}" if rng.random() < 0.5 else "")


def series(rng):
    words = [show(rng)]
    if rng.random() < 0.15:
        words.append(str(rng.randint(1990, 2024)))
    words.append(episode_marker(rng, rng.randint(1, 12), rng.randint(1, 24)))
    if rng.random() < 0.3:
        words.append(f"{rng.choice(ADJECTIVES)} {rng.choice(NOUNS)}")
    words += tags(rng, rng.randint(0, 3))
    return with_extension(with_group(join(words, rng), rng), rng)


def season_pack(rng):
    name, season = show(rng), rng.randint(1, 9)
    separator = rng.choice([".", " "])
    return [with_extension(f"{name}{separator}S{season:02d}E{episode:02d}{separator}720p".replace(" ", separator), rng)
            for episode in range(1, rng.randint(4, 12))]


def dated(rng):
    year, month, day = rng.randint(2005, 2024), rng.randint(1, 12), rng.randint(1, 28)
    separator = rng.choice([".", " ", "-"])
    date = separator.join([str(year), f"{month:02d}", f"{day:02d}"])
    return with_extension(join([rng.choice(DAILY_SHOWS), date] + tags(rng, rng.randint(0, 2)), rng), rng)


def anime(rng):
    name, episode = rng.choice(ANIME), rng.randint(1, 1100)
    quality = rng.choice(["720p", "1080p", "BD 1080p", "WEB 1080p"])
    form = rng.random()
    if form < 0.5:
        return f"[{rng.choice(['SubGroup', 'Kaizoku', 'Hikari', 'Ame'])}] {name} - {episode:02d} [{quality}].mkv"
    if form < 0.75:
        return f"{name}.Episode.{episode:03d}.{quality.replace(' ', '.')}.mkv"
    return f"{name} {episode:03d} ({quality}) [{rng.randint(0, 0xFFFFFFFF):08X}].mp4"


def path(rng):
    inner = rng.choice([movie, series, anime])(rng)
    return f"{rng.choice(FOLDERS)}/{inner}"


def noise(rng):
    return rng.choice(NOISE)


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 6)
    makers = [(movie, 30), (series, 30), (dated, 6), (anime, 10), (path, 14), (noise, 4)]
    names = []
    while len(names) < 2200:
        if rng.random() < 0.04:
            names += season_pack(rng)
            continue
        maker = rng.choices([m for m, _ in makers], weights=[w for _, w in makers])[0]
        names.append(maker(rng))
    sys.stdout.write("\n".join(name.replace("\n", " ") for name in names) + "\n")


if __name__ == "__main__":
    main()
