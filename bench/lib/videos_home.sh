# Sourced by the benches that start the program over a large ~/Videos beside a faked
# product service (first-names-vs-find.sh, first-start-memory.sh,
# thumbnails-scroll-window.sh). The caller keeps WORK and stops $service_pid.

# videos_home_make WORK COUNT KIND: one film of 56 MB (10 s at a constant 45 Mbit/s, as a
# real 1080p file would be) in both containers, WORK/base.mp4 and WORK/base.mkv, and
# WORK/home/Videos holding COUNT hard links to them under release names. KIND "films":
# films alone, the containers in turn (every cell shows a frame of its film); "mixed":
# films and episodes, either container.
videos_home_make() {
  local work=$1 count=$2 kind=$3
  ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -g 25 -c:v libx264 -preset veryfast \
    -b:v 45M -minrate 45M -maxrate 45M -bufsize 20M -x264-params nal-hrd=cbr -pix_fmt yuv420p \
    -movflags +faststart "$work/base.mp4"
  ffmpeg -v error -i "$work/base.mp4" -c copy "$work/base.mkv"
  mkdir -p "$work/home/Videos"
  python3 - "$work/home/Videos" "$work" "$count" "$kind" <<'PY'
import os, random, sys
folder, work, count, kind = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rng = random.Random(61)
words = ("Arrival Harbour Winter Garden Silent River Golden Hour Broken Lights Northern Station Paper "
         "Moon Glass City Last Summer Iron Heart Blue Valley Hidden Road Crimson Tide Distant Shore Lost "
         "Signal Quiet Storm Falling Sky Open Water Night Train Green Field Wild Coast Stone Bridge").split()
if kind == "films":
    tags = ["1080p.BluRay.x264-GRP", "720p.WEB-DL.DD5.1.H264-FGT", "720p.HDTV.x264-KILLERS", "1080p.WEBRip.x264-RARBG"]
else:
    tags = ["1080p.BluRay.x264-GRP", "720p.WEB-DL.DD5.1.H264-FGT", "2160p.UHD.BluRay.x265-TERMiNAL",
            "720p.HDTV.x264-KILLERS", "1080p.WEBRip.x264-RARBG", "DVDRip.XviD-SPARKS"]
names = set()
while len(names) < count:
    title = ".".join(rng.sample(words, rng.randint(1, 3)))
    if kind == "films":
        name = "%s.%d.%s" % (title, rng.randint(1950, 2024), rng.choice(tags))
        names.add(name + (".mkv" if len(names) % 2 else ".mp4"))
    elif rng.random() < 0.5:
        name = "%s.%d.%s" % (title, rng.randint(1950, 2024), rng.choice(tags))
        names.add(name + rng.choice([".mkv", ".mp4"]))
    else:
        name = "%s.S%02dE%02d.%s" % (title, rng.randint(1, 9), rng.randint(1, 24), rng.choice(tags))
        names.add(name + rng.choice([".mkv", ".mp4"]))
for name in sorted(names):
    os.link(os.path.join(work, "base" + name[-4:]), os.path.join(folder, name))
PY
}

# videos_home_service WORK LATENCY_MS INFO_JSON [CATALOGUE]: the product service, whose
# catalogue and identification find nothing (CATALOGUE "titles": the catalogue finds the
# films and series the names announce), each after LATENCY_MS, many requests at once as a
# web service takes them (its pid in service_pid); WORK/Info.json is INFO_JSON pointed at
# it, every other outside address on a closed loopback port: nothing leaves the machine.
videos_home_service() {
  local work=$1 latency=$2 info=$3 catalogue=${4:-empty} port_file="$1/port"
  python3 "$(dirname "${BASH_SOURCE[0]}")/empty_service.py" "$port_file" "$latency" "$catalogue" &
  service_pid=$!
  for _ in $(seq 100); do [[ -s $port_file ]] && break; sleep 0.05; done
  sed -e 's|"https\?://[^"]*"|"http://127.0.0.1:9"|' \
      -e "s|\"QVServiceURL\": *\"[^\"]*\"|\"QVServiceURL\": \"http://127.0.0.1:$(cat "$port_file")\"|" \
      "$info" >"$work/Info.json"
}
