#!/usr/bin/env bash
# Compares the first gathering of the local files source (qvfiles scan, folder watches
# included) with find(1) over the same seeded tree: 20,000 files in about 1,000 folders
# up to 8 deep, 300 of them videos with mixed-case declared extensions, sample names and
# links. Warms both, runs them alternately five times and prints both medians and the
# ratio last.
#
#   bench/scan-vs-find.sh [BUILD_DIR]      (default: build)
# Environment: TREE (a folder to build the tree in; default a new temporary folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QV_BUILD_DIR:-$root/build}}"

if [[ ! -x "$build/bench/qvfiles" ]]; then
  cmake --build "$build" --target qvfiles
fi

work="${TREE:-$(mktemp -d)}"
cleanup() { [[ -z "${TREE:-}" ]] && rm -rf "$work"; return 0; }
trap cleanup EXIT
tree="$work/tree"
rm -rf "$tree"

# The declared extensions, as qvfiles reads them from the Info.json beside it.
mapfile -t extensions < <(python3 - "$build/bench/Info.json" <<'PY'
import json, sys
info = json.load(open(sys.argv[1]))
for kind in info.get("CFBundleDocumentTypes", []):
    for ext in kind.get("CFBundleTypeExtensions", []):
        print(ext.lower())
PY
)

python3 - "$tree" "${extensions[@]}" <<'PY'
import os, random, sys
tree, extensions = sys.argv[1], sys.argv[2:]
rng = random.Random(7)
folders = [tree]
os.makedirs(tree)
while len(folders) < 1000:
    parent = rng.choice(folders)
    if parent.count(os.sep) - tree.count(os.sep) >= 8:
        continue
    path = os.path.join(parent, "d%04d" % len(folders))
    os.mkdir(path)
    folders.append(path)
def mixed(ext):
    return "".join(c.upper() if rng.random() < 0.5 else c for c in ext)
names = ["sample", "Sample", "ETRG", "(sample)", "sample-clip", "Movie.Sample", "clip"]
for i in range(20000):
    folder = rng.choice(folders)
    if i < 300:
        name = "%s%d.%s" % (rng.choice(names), i, mixed(rng.choice(extensions)))
        if i % 50 == 0:
            name = "%s.%s" % (rng.choice(["sample", "ETRG", "(sample)"]), mixed(rng.choice(extensions)))
            folder = os.path.join(folder, "s%d" % i)
            os.makedirs(folder, exist_ok=True)
    else:
        name = "file%05d.%s" % (i, rng.choice(["txt", "nfo", "jpg", "srt", "dat"]))
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"x" * rng.randrange(0, 4096))
for i in range(20):
    os.symlink(rng.choice(folders), os.path.join(rng.choice(folders), "link%d" % i))
PY

find_args=()
for ext in "${extensions[@]}"; do
  ((${#find_args[@]})) && find_args+=(-o)
  find_args+=(-iname "*.$ext")
done

run_find() {
  local start end
  start=$(date +%s%N)
  find "$tree" -type f \( "${find_args[@]}" \) -printf '%s\t%p\n' > "$work/find.out"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
run_ours() {
  # The time qvfiles reports, from start() to the first notification, watches included.
  "$build/bench/qvfiles" scan "$tree" > "$work/ours.out" 2> "$work/ours.err"
  sed -n 's/^gathered [0-9]* files in \([0-9.]*\) ms$/\1/p' "$work/ours.err" | awk '{ printf "%d\n", $1 * 1000 }'
}

run_find >/dev/null; run_ours >/dev/null   # warm the caches
finds=(); ours=()
for _ in 1 2 3 4 5; do
  finds+=("$(run_find)")
  ours+=("$(run_ours)")
done

median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
find_median=$(median "${finds[@]}")
ours_median=$(median "${ours[@]}")

# The same files, minus the names every source ignores.
python3 - "$work/find.out" "$work/ours.out" <<'PY'
import os, sys
def ignored(path):
    stem = os.path.basename(path)
    dot = stem.rfind(".")
    stem = stem[:dot] if dot > 0 else stem
    return stem in ("sample", "ETRG", "(sample)") or (stem.lower().startswith("sample-") and len(stem) > 7)
found = {}
for line in open(sys.argv[1]):
    size, path = line.rstrip("\n").split("\t", 1)
    if not ignored(path):
        found[path] = int(size)
ours = {}
for line in open(sys.argv[2]):
    parts = line.rstrip("\n").split("\t")
    if parts[0] == "+":
        ours[parts[2]] = int(parts[1])
if found != ours:
    sys.exit("qvfiles and find disagree: %d against %d files" % (len(ours), len(found)))
print("files: %d (both)" % len(ours))
PY
echo "find median: $((find_median / 1000)).$(printf '%03d' $((find_median % 1000))) ms"
echo "qvfiles median: $((ours_median / 1000)).$(printf '%03d' $((ours_median % 1000))) ms"
python3 -c "print('ratio (qvfiles / find): %.2f' % ($ours_median / max($find_median, 1)))"
