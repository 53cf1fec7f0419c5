#!/bin/sh
# Frame thumbnails of a grid against ffmpeg: N ffmpeg-made 1080p clips of 10 s (half mp4,
# half mkv), all in view in `qvbrowse --wait-images --window 1920x8000`, beside
# `ffmpeg -ss T -i F -frames:v 1` scaled to the cells' picture size over the same files,
# five at a time. Then the grid shown again from the cache. Prints both times, their ratio
# (goal <= 2), the second showing as a fraction of the first (goal <= 2 %) and the main
# thread's longest stall (goal <= 50 ms): over the whole run, and after the window's first
# frame was painted, beside the longest stall of a plain Qt window of the same size
# (`qvbrowse --empty-window`), which is that window's first frame: what showing a window
# that large costs by itself.
#
#   bench/thumbnails-vs-ffmpeg.sh BUILD-DIR [N]
set -eu
build=${1:?usage: thumbnails-vs-ffmpeg.sh BUILD-DIR [N]}
count=${2:-100}
qvbrowse="$build/bench/qvbrowse"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clips" "$work/frames" "$work/home"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
# The files library lists videos of 50 MB or more: the clips are encoded at a constant
# 45 Mbit/s so that they are that large, as a real 1080p file would be. (Zero padding after
# the end, as an earlier version did, is no real file: libvlc's Matroska demuxer crawls
# through the zeros looking for further segments, once when it reads the duration and again
# when it plays, and took about 11 s per file under load.) The clips are hard links to two
# files, which spares the shared disk 5 GB; both sides read them from the page cache.
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -g 25 -c:v libx264 -preset veryfast \
  -b:v 45M -minrate 45M -maxrate 45M -bufsize 20M -x264-params nal-hrd=cbr \
  -pix_fmt yuv420p -movflags +faststart "$work/base.mp4"
ffmpeg -v error -i "$work/base.mp4" -c copy "$work/base.mkv"
i=0
while [ "$i" -lt "$count" ]; do
  if [ $((i % 2)) -eq 0 ]; then ext=mp4; else ext=mkv; fi
  ln "$work/base.$ext" "$work/clips/clip$i.$ext"
  i=$((i + 1))
done
now() { date +%s.%N; }
first=$("$qvbrowse" --wait-images --window 1920x8000 "$work/clips" | grep '^images')
again=$("$qvbrowse" --wait-images --window 1920x8000 "$work/clips" | grep '^images')
empty=$("$qvbrowse" --empty-window --window 1920x8000 | grep '^empty-window')
start=$(now)
ls "$work/clips" | xargs -P5 -I{} ffmpeg -v error -ss 3 -i "$work/clips/{}" -frames:v 1 -vf scale=160:-2 \
  -y "$work/frames/{}.png"
ffmpeg_seconds=$(echo "$(now) - $start" | bc -l)
echo "$first" | awk -v f="$ffmpeg_seconds" -v again="$again" -v empty="$empty" '{
  split(again, a, "\t");
  printf "qvbrowse\t%d pictures\t%.2f s\tlongest stall %d ms\tafter the first frame %d ms\n", $2, $3, $4, $5;
  printf "ffmpeg -P5\t%.2f s\n", f;
  printf "ratio\t%.2f\n", $3 / f;
  printf "again from the cache\t%.2f s\t%.1f %%\tlongest stall %d ms\tafter the first frame %d ms\n", a[3], 100 * a[3] / $3, a[4], a[5];
  split(empty, e, "\t");
  printf "an empty window of the same size\tlongest stall %d ms (its first frame)\n", e[2];
}'
