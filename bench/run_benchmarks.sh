#!/usr/bin/env bash
# Measures Bramble against the floors of the hardware and against beets, side by side, on
# generated libraries. Usage: bench/run_benchmarks.sh [COUNT...]   (default: 6000 20000 100000)
# Environment: RUNS (default 3), BEETS_RUNS (default RUNS; beets takes minutes per run),
# BEETS_MAX_FILES (default 20000: larger libraries are measured without beets),
# LARGE_RUNS (default RUNS: runs per figure for libraries of more than 20000 files),
# BENCH_WORK (default /tmp/bramble-bench), SKIP_BEETS=1.
# Environment: TREE_TRACKS (default 100000) for the tree and search benchmark.
# Writes bench/out/results-<date>.md, prints it, and with RESULTS=1 also copies it to
# bench/RESULTS.md with how to reproduce.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

RUNS="${RUNS:-3}"
BEETS_RUNS="${BEETS_RUNS:-$RUNS}"
WORK="${BENCH_WORK:-/tmp/bramble-bench}"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(6000 20000 100000)
BEETS_MAX_FILES="${BEETS_MAX_FILES:-20000}"

install_missing "${BUILD_PACKAGES[@]}" time sqlite3
[ "${SKIP_BEETS:-0}" = 1 ] || install_missing beets
build_tree "$ROOT_DIR/build/bench" -DCMAKE_BUILD_TYPE=Release -DBRAMBLE_BENCH=ON
BIN="$ROOT_DIR/build/bench"
TOOLS="$BIN/bench"
export QT_QPA_PLATFORM=offscreen

OUT_DIR="$ROOT_DIR/bench/out"
mkdir -p "$OUT_DIR" "$WORK"
REPORT="$OUT_DIR/results-$(date +%Y%m%d-%H%M%S).md"
declare -A SEC CPU MEM STARTUP_FRAME STARTUP_INPUT STARTUP_CPU

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A RUN_SECS RUN_CPUS
# run_once NAME PREPARE_FN -- COMMAND...: one run; its wall and processor seconds (user +
# system, every thread) are kept for NAME, and the largest peak RSS.
run_once() {
    local name="$1" prepare="$2"
    shift 3
    local t m u s
    "$prepare"
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" ||
        { echo "FAILED: $name: $*" >&2; cat "$WORK/stderr.txt" >&2; return 1; }
    sync # what the run wrote is written back before the next measured run
    read -r t m u s <"$WORK/time.txt"
    RUN_SECS[$name]+=" $t"
    RUN_CPUS[$name]+=" $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"
    ((m > ${MEM[$name]:-0})) && MEM[$name]=$m
    return 0
}

# settle NAME: the medians of NAME's runs.
settle() {
    local name="$1"
    # shellcheck disable=SC2086 # the runs are a space-separated list
    SEC[$name]=$(median ${RUN_SECS[$name]})
    # shellcheck disable=SC2086
    CPU[$name]=$(median ${RUN_CPUS[$name]})
    printf '  %-34s %8.3f s  %8.3f s cpu  %8d KiB\n' "$name" "${SEC[$name]}" "${CPU[$name]}" "${MEM[$name]}"
}

# measure NAME PREPARE_FN -- COMMAND...: RUNS runs in a row, then their medians.
measure() {
    local i
    for ((i = 0; i < RUNS; i++)); do
        run_once "$@"
    done
    settle "$1"
}

nothing() { :; }

stage_app() { # a fresh portable folder holding bramble-cli, its library root being the folder
    rm -rf "$APP"
    mkdir -p "$APP"
    cp "$BIN/bramble-cli" "$BIN/bramble-tag-writer" "$APP/"
}

beets_config() { # $1 = folder, $2 = library directory
    mkdir -p "$1"
    cat >"$1/config.yaml" <<CFG
directory: $2
library: $1/library.db
plugins: []
import:
  log: $1/import.log
CFG
}

cpu_ratio() { awk -v a="${CPU[$1]:-0}" -v b="${CPU[$2]:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
ratio() { awk -v a="${SEC[$1]:-0}" -v b="${SEC[$2]:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

{
    echo "# Benchmark results"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr)"
    echo "- Runs per figure: $RUNS (${LARGE_RUNS:-$RUNS} above 20000 files), in rounds of every job once; beets $BEETS_RUNS up to $BEETS_MAX_FILES files (median time, largest peak RSS)"
    echo "- The machine is a shared VM: the same floor run twice can differ by 30 %, so ratios near a target may fall either side of it from run to run."
    echo
} >"$REPORT"

OWN_RUNS_ALL=$RUNS
for N in "${SIZES[@]}"; do
    echo "== $N files"
    RUNS=$OWN_RUNS_ALL
    ((N > 20000)) && RUNS="${LARGE_RUNS:-$RUNS}"
    SRC="$WORK/source-$N"
    APP="$WORK/app-$N"
    if [ ! -f "$SRC/.complete" ]; then
        rm -rf "$SRC"
        "$TOOLS/make_library" "$SRC" "$N" >/dev/null
        touch "$SRC/.complete"
    fi
    CP_OUT="$WORK/cp-$N"
    # Each preparation ends with sync, so that writing back its files does not fall into the
    # measured run that follows.
    clean_cp() { rm -rf "$CP_OUT"; sync; }
    prepare_library() { stage_app; mkdir -p "$APP/Library"; cp -r "$SRC"/. "$APP/Library/"; rm -f "$APP/Library/.complete"; sync; }
    prepare_import() { stage_app; sync; }

    # The window over the store the reconcile made: from process start to the first frame
    # with the tree, and the answer to a key press while the start-up reconcile runs.
    frames=() inputs=() cpus=()
    startup_once() {
        local out
        out=$("$TOOLS/startup_bench" "$APP" "$(date +%s%N)")
        frames+=("$(awk '/^first_frame_ms/ {print $2}' <<<"$out")")
        inputs+=("$(awk '/^input_ms/ {print $2}' <<<"$out")")
        cpus+=("$(awk '/^first_frame_cpu_ms/ {print $2}' <<<"$out")")
    }
    # Every job once per round, so that a machine that speeds up or slows down over the
    # minutes of one size weighs on the floors and on Bramble alike.
    JOBS=(walk read8k taglib tags taglib_stream tags_stream taglib_map tags_map cp copytag reconcile_first reconcile_unchanged
        reconcile_unchanged_progress ls plan import)
    # Each round starts from the same memory: the page cache of what earlier rounds wrote is
    # dropped (where the machine allows it) and the source is read once.
    fresh_cache() {
        sync
        { [ -w /proc/sys/vm/drop_caches ] && echo 1 >/proc/sys/vm/drop_caches; } 2>/dev/null || true
        find "$SRC" -type f -exec cat {} + >/dev/null
    }
    for ((round = 1; round <= RUNS; round++)); do
        echo "  round $round of $RUNS"
        fresh_cache
        run_once "walk_$N" nothing -- "$TOOLS/floors" walk "$SRC"
        run_once "read8k_$N" nothing -- "$TOOLS/floors" read8k "$SRC"
        run_once "taglib_$N" nothing -- "$TOOLS/floors" taglib "$SRC"
        run_once "tags_$N" nothing -- "$TOOLS/floors" tags "$SRC"
        run_once "taglib_stream_$N" nothing -- "$TOOLS/floors" taglib_stream "$SRC"
        run_once "tags_stream_$N" nothing -- "$TOOLS/floors" tags_stream "$SRC"
        run_once "taglib_map_$N" nothing -- "$TOOLS/floors" taglib_map "$SRC"
        run_once "tags_map_$N" nothing -- "$TOOLS/floors" tags_map "$SRC"
        run_once "cp_$N" clean_cp -- cp -r "$SRC" "$CP_OUT"
        run_once "copytag_$N" clean_cp -- "$TOOLS/floors" copytag "$SRC" "$CP_OUT"
        run_once "reconcile_first_$N" prepare_library -- "$APP/bramble-cli" reconcile
        run_once "reconcile_unchanged_$N" nothing -- "$APP/bramble-cli" reconcile
        run_once "reconcile_unchanged_progress_$N" nothing -- "$APP/bramble-cli" reconcile --progress
        run_once "ls_$N" nothing -- "$APP/bramble-cli" ls --json
        startup_once
        run_once "plan_$N" prepare_import -- "$APP/bramble-cli" plan --json "$SRC"
        run_once "import_$N" prepare_import -- "$APP/bramble-cli" import --yes --no-reconcile "$SRC"
    done
    for k in "${JOBS[@]}"; do
        settle "${k}_$N"
    done
    STARTUP_FRAME[$N]=$(median "${frames[@]}")
    STARTUP_CPU[$N]=$(median "${cpus[@]}")
    STARTUP_INPUT[$N]=$(median "${inputs[@]}")
    printf '  %-34s %8.1f ms  input answered after %.1f ms\n' "startup_$N" "${STARTUP_FRAME[$N]}" "${STARTUP_INPUT[$N]}"

    WITH_BEETS=1
    { [ "${SKIP_BEETS:-0}" = 1 ] || ((N > BEETS_MAX_FILES)); } && WITH_BEETS=0
    if [ "$WITH_BEETS" = 1 ]; then
        BEETS="$WORK/beets-$N"
        # beets refuses to update a library whose directory is missing, which -C leaves empty.
        fresh_beets() { rm -rf "$BEETS" "$WORK/beets-lib-$N"; beets_config "$BEETS" "$WORK/beets-lib-$N"; mkdir -p "$WORK/beets-lib-$N"; sync; }
        set_mtimes() {
            /usr/bin/python3 - "$BEETS/library.db" <<'PY'
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = db.execute("SELECT id, path FROM items").fetchall()
for item_id, path in rows:
    p = path if isinstance(path, bytes) else path.encode()
    db.execute("UPDATE items SET mtime = ? WHERE id = ?", (os.stat(p).st_mtime, item_id))
db.commit()
PY
        }
        OWN_RUNS=$RUNS
        RUNS=$BEETS_RUNS
        measure "beets_scan_$N" fresh_beets -- beet -c "$BEETS/config.yaml" import -A -C -W -q "$SRC"
        measure "beets_update_$N" nothing -- beet -c "$BEETS/config.yaml" update
        measure "beets_update_skip_$N" set_mtimes -- beet -c "$BEETS/config.yaml" update
        measure "beets_import_$N" fresh_beets -- beet -c "$BEETS/config.yaml" import -A -c -q "$SRC"
        RUNS=$OWN_RUNS
    fi

    {
        echo "## $N files"
        echo
        echo "| Job | Median s | Files/s | Processor s | Peak RSS MiB |"
        echo "|---|---:|---:|---:|---:|"
        for k in walk read8k taglib tags taglib_stream tags_stream taglib_map tags_map cp copytag reconcile_first reconcile_unchanged \
            reconcile_unchanged_progress ls plan import beets_scan beets_update beets_update_skip beets_import; do
            key="${k}_$N"
            [ -n "${SEC[$key]:-}" ] || continue
            awk -v k="$k" -v s="${SEC[$key]}" -v c="${CPU[$key]}" -v n="$N" -v m="${MEM[$key]}" \
                'BEGIN { printf "| %s | %.3f | %.0f | %.2f | %.1f |\n", k, s, (s > 0 ? n / s : 0), c, m / 1024 }'
        done
        echo
        echo "| Ratio | Value | Target |"
        echo "|---|---:|---|"
        echo "| first reconcile / least-work TagLib floor (T) | $(ratio reconcile_first_$N taglib_$N) | <= 0.7 (2 cores) |"
        echo "| first reconcile processor time / T's | $(cpu_ratio reconcile_first_$N taglib_$N) | <= 1.25 |"
        echo "| unchanged reconcile / walk (L) | $(ratio reconcile_unchanged_$N walk_$N) | <= 1.8 at 20000 |"
        echo "| unchanged with progress / without | $(ratio reconcile_unchanged_progress_$N reconcile_unchanged_$N) | <= 1.3 |"
        echo "| import plan / T | $(ratio plan_$N taglib_$N) | <= 0.7 |"
        echo "| import plan / least-work tags-only floor | $(ratio plan_$N tags_$N) | |"
        echo "| import execution / cp -r | $(ratio import_$N cp_$N) | <= 3 |"
        echo "| import execution / copy + tag write loop | $(ratio import_$N copytag_$N) | |"
        echo "| first reconcile / T read through TagLib's own file stream | $(ratio reconcile_first_$N taglib_stream_$N) | (extra) |"
        echo "| import plan / T read through TagLib's own file stream | $(ratio plan_$N taglib_stream_$N) | (extra) |"
        echo "| (extra) TagLib's own file stream / T | $(ratio taglib_stream_$N taglib_$N) | not a floor |"
        echo "| (extra) TagLib through a property map / T | $(ratio taglib_map_$N taglib_$N) | not a floor |"
        echo "| TagLib loop (T) / walk (L) | $(ratio taglib_$N walk_$N) | (about 10 elsewhere) |"
        echo "| window start to first frame with the tree (ms) | ${STARTUP_FRAME[$N]} | <= 1000 at 100000 |"
        echo "| processor time of the window's thread until then (ms) | ${STARTUP_CPU[$N]} | |"
        echo "| key press answered after the first frame (ms) | ${STARTUP_INPUT[$N]} | |"
        if [ "$WITH_BEETS" = 1 ]; then
            echo "| beets first scan / Bramble first reconcile | $(ratio beets_scan_$N reconcile_first_$N) | >= 20 |"
            echo "| beets update (skipping) / Bramble unchanged | $(ratio beets_update_skip_$N reconcile_unchanged_$N) | >= 5 |"
            echo "| beets update (as imported) / Bramble unchanged | $(ratio beets_update_$N reconcile_unchanged_$N) | |"
            echo "| beets import / Bramble import | $(ratio beets_import_$N import_$N) | >= 8 |"
            echo "| beets first scan / TagLib loop (T) | $(ratio beets_scan_$N taglib_$N) | (30-55 elsewhere) |"
        fi
        echo
    } >>"$REPORT"
    # The copies of this size leave the disk and its cache to the next size.
    rm -rf "$CP_OUT" "$APP" "$APP"_DUPLICATE "$APP"_RECYCLE_BIN
    sync
done

echo "== tree and search over ${TREE_TRACKS:-100000} tracks"
declare -A TREE
{
    echo "## Library tree and search over ${TREE_TRACKS:-100000} generated tracks (tree_bench)"
    echo
    echo '```'
    "$TOOLS/tree_bench" "${TREE_TRACKS:-100000}" | tee "$WORK/tree-${TREE_TRACKS:-100000}.txt"
    echo '```'
    echo
    echo "Targets: tree build <= 3 x store read; search <= 1 x store read; model <= 200 B per track."
    echo
} >>"$REPORT"
# The tree at every size, for its cost per track.
tree_figure() { awk -v k="$2" 'index($0, k) == 1 { print $(NF-1) }' "$WORK/tree-$1.txt"; }
for N in "${SIZES[@]}"; do
    [ -f "$WORK/tree-$N.txt" ] && [ "$N" = "${TREE_TRACKS:-100000}" ] || "$TOOLS/tree_bench" "$N" >"$WORK/tree-$N.txt"
    TREE[build_$N]=$(tree_figure "$N" "_set_model (build, filter, view)")
    TREE[search_$N]=$(tree_figure "$N" "search, nothing matches")
    TREE[read_$N]=$(tree_figure "$N" "read rows (all_tracks)")
done

per_file_row() { # $1 = label, $2 = array name (SEC or CPU), $3 = job
    local -n figures="$2"
    printf '| %s |' "$1"
    for N in "${SIZES[@]}"; do
        awk -v s="${figures[${3}_$N]:-0}" -v n="$N" 'BEGIN { printf " %.1f |", s / n * 1e6 }'
    done
    echo
}
{
    echo "## Cost per file (microseconds per file)"
    echo
    echo "Wall time, and processor time (user + system, all threads) where the disk's share of"
    echo "the wall time changes with the size of the data."
    echo
    printf '| Job |'
    for N in "${SIZES[@]}"; do printf ' %s |' "$N"; done
    echo
    printf '|---|'
    for N in "${SIZES[@]}"; do printf -- '---:|'; done
    echo
    for k in reconcile_first reconcile_unchanged ls plan import; do
        per_file_row "$k" SEC "$k"
    done
    for k in taglib tags copytag; do
        per_file_row "$k (floor)" SEC "$k"
    done
    for k in reconcile_first reconcile_unchanged ls plan import taglib tags copytag; do
        per_file_row "$k, processor" CPU "$k"
    done
    for k in read build search; do
        printf '| tree %s |' "$k"
        for N in "${SIZES[@]}"; do
            awk -v ms="${TREE[${k}_$N]:-0}" -v n="$N" 'BEGIN { printf " %.2f |", ms / n * 1e3 }'
        done
        echo
    done
    echo
} >>"$REPORT"

if [ ${#SIZES[@]} -ge 2 ]; then
    a="${SIZES[-2]}" b="${SIZES[-1]}"
    growth() { # $1 = array name, $2 = job
        local -n figures="$1"
        awk -v sa="${figures[${2}_$a]:-0}" -v sb="${figures[${2}_$b]:-0}" -v na="$a" -v nb="$b" \
            'BEGIN { if (sa > 0) printf "%.2f", (sb / nb) / (sa / na); else printf "n/a" }'
    }
    {
        echo "## Growth (cost per file at $b files / at $a files; target <= 1.1)"
        echo
        echo "Against the floor: the job's ratio to its floor at $b files over the same at $a, which"
        echo "takes out a machine that is faster or slower during one size than the other."
        echo
        echo "| Job | Wall time | Processor time | Wall time against the floor |"
        echo "|---|---:|---:|---:|"
        declare -A FLOOR_OF=([reconcile_first]=taglib [reconcile_unchanged]=walk [plan]=tags
            [import]=cp [ls]=walk)
        for k in reconcile_first reconcile_unchanged plan import ls taglib tags copytag walk; do
            label="$k" against=""
            [[ "$k" =~ ^(taglib|tags|copytag|walk)$ ]] && label="$k (floor)"
            if [ -n "${FLOOR_OF[$k]:-}" ]; then
                f="${FLOOR_OF[$k]}"
                against=$(awk -v ja="${SEC[${k}_$a]:-0}" -v jb="${SEC[${k}_$b]:-0}" \
                    -v fa="${SEC[${f}_$a]:-0}" -v fb="${SEC[${f}_$b]:-0}" \
                    'BEGIN { if (ja > 0 && fb > 0) printf "%.2f (%s)", (jb / fb) / (ja / fa), "'"$f"'" }')
            fi
            echo "| $label | $(growth SEC "$k") | $(growth CPU "$k") | $against |"
        done
        for k in build search; do
            awk -v k="$k" -v sa="${TREE[${k}_$a]:-0}" -v sb="${TREE[${k}_$b]:-0}" -v na="$a" -v nb="$b" \
                'BEGIN { if (sa > 0) printf "| tree %s | %.2f | | |\n", k, (sb / nb) / (sa / na) }'
        done
        echo
    } >>"$REPORT"
fi
cat "$REPORT"
if [ "${RESULTS:-0}" = 1 ]; then
    {
        cat "$REPORT"
        echo "## How to reproduce"
        echo
        echo '```sh'
        echo "RUNS=$OWN_RUNS_ALL LARGE_RUNS=${LARGE_RUNS:-$OWN_RUNS_ALL} BEETS_RUNS=$BEETS_RUNS BEETS_MAX_FILES=$BEETS_MAX_FILES RESULTS=1 bench/run_benchmarks.sh ${SIZES[*]}"
        echo '```'
    } >"$ROOT_DIR/bench/RESULTS.md"
fi
