#!/usr/bin/env bash
# Kill safety: types into the real program under Xvfb as a person would, kills it with SIGKILL
# at a random instant, then reads both SQLite files to see what survived.
#
#   bench/kill_safety.sh [ROUNDS] [SEED]      (defaults: 50 rounds, seed from the clock)
#
# Per round: fresh start, open the work, click into the editor, type lowercase words one
# character per xdotool call (the script notes the time of each), SIGKILL 0.5–6 s in.
# Then: PRAGMA integrity_check on penvale.db and penvale-kv.sqlite; how much of the typed text
# is in the chapter row and in the rescue draft; "lost" = characters typed more than 2 s
# before the kill that are in neither. The chapter and draft are reset between rounds.
#
# Environment: PENVALE_BIN (program; default build/src/penvale, built when missing),
# KS_KEEP=1 keeps the scratch folder, KS_LOG=file also writes the round lines there, KS_DEBUG=1
# prints the typed and stored texts.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROUNDS="${1:-50}"
SEED="${2:-$(date +%s)}"
RNG=$SEED
BIN="${PENVALE_BIN:-$ROOT/build/src/penvale}"
GRACE_US=2000000  # text younger than this at the kill may be lost

WORK_ID="ks-work"
VOL_ID="ks-vol"
CHAPTER_ID="ks-chapter"
DRAFT_KEY="penvale:draft-v1:$WORK_ID:$CHAPTER_ID"

need=()
for tool in xdotool Xvfb sqlite3; do command -v "$tool" >/dev/null || need+=("$tool"); done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  pkgs=()
  for t in "${need[@]}"; do
    case $t in Xvfb) pkgs+=(xvfb) ;; *) pkgs+=("$t") ;; esac
  done
  echo "[kill] installing: ${pkgs[*]}"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${pkgs[@]}" || exit 1
fi
if [ ! -x "$BIN" ]; then
  (source "$ROOT/scripts/common.sh" && penvale_build --target penvale) || exit 1
fi

SCRATCH="$(mktemp -d /tmp/penvale-kill.XXXXXX)"
export HOME="$SCRATCH/home" XDG_DATA_HOME="$SCRATCH/data" XDG_STATE_HOME="$SCRATCH/state"
export XDG_CONFIG_HOME="$SCRATCH/config" XDG_CACHE_HOME="$SCRATCH/cache" XDG_RUNTIME_DIR="$SCRATCH/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
DB="$XDG_DATA_HOME/com.penvale.app/penvale.db"
KV="$XDG_STATE_HOME/com.penvale.app/EBWebView/penvale-kv.sqlite"
APP_LOG="$SCRATCH/app.log"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill -9 "$APP_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  if [ "${KS_KEEP:-0}" = "1" ]; then echo "[kill] scratch kept: $SCRATCH"; else rm -rf "$SCRATCH"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to the file.
Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp 9>"$SCRATCH/display" >"$SCRATCH/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$SCRATCH/display" ] && break; sleep 0.1; done
[ -s "$SCRATCH/display" ] || { echo "[kill] Xvfb did not start"; exit 1; }
DISPLAY=":$(head -n1 "$SCRATCH/display")"
export DISPLAY

# Our own generator: bash's RANDOM came out the same in every round here.
rnd() {
  RNG=$(((RNG * 1103515245 + 12345) % 2147483648))
  R=$((RNG / 65536))
}
secs() { printf '%d.%02d' $(($1 / 1000000)) $(($1 % 1000000 / 10000)); }
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }
sleep_us() { [ "$1" -gt 0 ] && sleep "$(printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)))"; }

# Starts the program and waits (bounded, 10 s) for its window; sets WID.
start_app() {
  "$BIN" >>"$APP_LOG" 2>&1 &
  APP_PID=$!
  WID=""
  local i
  for i in $(seq 1 100); do
    WID=$(xdotool search --onlyvisible --pid "$APP_PID" --name '笺舟' 2>/dev/null | head -n1)
    [ -n "$WID" ] && break
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$WID" ] || return 1
  # Let the first paint and the shelf query settle before clicking.
  sleep 0.4
}

kill_app() {
  [ -n "$APP_PID" ] || return 0
  kill -9 "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
}

# The shelf's continue card opens the work last written ("接着写 →"), then a click goes into
# the editor page.
open_editor() {
  local wid=$1
  # No window manager runs: focus by hand; keys go through XTEST to the focused window.
  xdotool windowmove "$wid" 0 0
  xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool mousemove --window "$wid" 1015 174 click 1
  sleep 0.5
  xdotool mousemove --window "$wid" 860 420 click 1
  sleep 0.15
  xdotool key ctrl+End
}

# The chapter HTML as plain text (only lowercase letters and single spaces are typed).
plain() {
  sed -e 's/<[^>]*>//g' -e 's/&nbsp;/ /g' -e 's/&#160;/ /g' -e 's/&amp;/\&/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' |
    tr -d '\n\r' | sed -e 's/\xc2\xa0/ /g'
}

# Length of the common prefix of two strings.
common() {
  local a=$1 b=$2 n=0 max=${#1}
  [ ${#2} -lt "$max" ] && max=${#2}
  # Halving search over prefix equality keeps this quick for long texts.
  local lo=0 hi=$max mid
  while [ $lo -lt $hi ]; do
    mid=$(((lo + hi + 1) / 2))
    if [ "${a:0:mid}" = "${b:0:mid}" ]; then lo=$mid; else hi=$((mid - 1)); fi
  done
  n=$lo
  echo "$n"
}

WORDS=(the quick brown fox jumps over lazy dog river stone paper lantern moon tide harbor ink brush
  night wind letter boat shore quiet small light road hill rain cloud reed field spring autumn)

# ---- seed: one start creates the files, then one work with one empty chapter goes in
start_app || { echo "[kill] the program did not open a window; log:"; tail -n 20 "$APP_LOG"; exit 1; }
sleep 1
kill_app
for f in "$DB" "$KV"; do [ -f "$f" ] || { echo "[kill] missing after first start: $f"; exit 1; }; done
now_ms=$(($(now_us) / 1000))
sqlite3 "$DB" <<SQL || exit 1
BEGIN;
INSERT INTO works (id, title, kind, cover, status, created_at, updated_at, deleted_at)
  VALUES ('$WORK_ID', '断电试验', 'novel', '', 'normal', $now_ms, $now_ms, 0);
INSERT INTO book (id, payload, updated_at) VALUES ('$WORK_ID',
  '{"title":"断电试验","volumes":[{"id":"$VOL_ID","title":"第一卷","chapters":[{"id":"$CHAPTER_ID","title":"第一章"}]}]}',
  $now_ms);
INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id, deleted_at)
  VALUES ('$CHAPTER_ID', '$VOL_ID', 0, '第一章', '', 0, $now_ms, '$WORK_ID', 0);
COMMIT;
SQL
# Past the first-run gate: this library works locally.
sqlite3 "$KV" "INSERT OR REPLACE INTO kv (key, value) VALUES ('penvale:mode-v1', 'local');" || exit 1

reset_chapter() {
  local t=$(($(now_us) / 1000))
  sqlite3 "$DB" "UPDATE chapters SET content = '', chars = 0, updated_at = $t WHERE id = '$CHAPTER_ID';" &&
    sqlite3 "$KV" "DELETE FROM kv WHERE key = '$DRAFT_KEY';"
}

# Calibration: the clicks must land in the editor, or every round would measure nothing.
start_app || { echo "[kill] no window on calibration start"; exit 1; }
open_editor "$WID"
xdotool type --delay 60 "calibration"
sleep 1.6
got=$(sqlite3 "$DB" "SELECT content FROM chapters WHERE id = '$CHAPTER_ID';" | plain)
kill_app
if [ "$got" != "calibration" ]; then
  echo "[kill] calibration failed: typed 'calibration', chapter holds '$got'"
  exit 1
fi
reset_chapter || exit 1

echo "[kill] rounds=$ROUNDS seed=$SEED display=$DISPLAY bin=$BIN"
fails=0 max_lost=0 max_lost_us=0 newer=0 offered=0 not_offered=0 no_start=0 lost_rounds=0
log() {
  echo "$1"
  if [ -n "${KS_LOG:-}" ]; then echo "$1" >>"$KS_LOG"; fi
}

for round in $(seq 1 "$ROUNDS"); do
  if ! start_app; then
    no_start=$((no_start + 1))
    log "round $round: no window (program exited or hung); log tail: $(tail -n 3 "$APP_LOG" | tr '\n' ' ')"
    kill_app
    continue
  fi
  open_editor "$WID"

  # Kill instant: uniform in 0.5–6 s after the first keystroke.
  rnd
  kill_after_us=$((500000 + R * 5500000 / 32767))
  typed=""
  times=()
  t0=$(now_us)
  kill_at=$((t0 + kill_after_us))
  next=$t0
  word_left=""
  while :; do
    now=$(now_us)
    if [ "$next" -ge "$kill_at" ]; then
      sleep_us $((kill_at - now))
      break
    fi
    sleep_us $((next - now))
    if [ -z "$word_left" ]; then
      rnd
      word_left="${WORDS[R % ${#WORDS[@]}]} "
      [ -z "$typed" ] && word_left="r$round "
    fi
    c=${word_left:0:1}
    word_left=${word_left:1}
    if [ "$c" = " " ]; then xdotool key space; else xdotool type -- "$c"; fi
    times+=("$(now_us)")
    typed+=$c
    # A person: 70–200 ms between keys, now and then a pause of 0.4–1.6 s after a word.
    rnd
    gap=$((70000 + R * 130000 / 32767))
    if [ "$c" = " " ] && [ $((R % 5)) -eq 0 ]; then
      rnd
      gap=$((400000 + R * 1200000 / 32767))
    fi
    next=$((${times[-1]} + gap))
  done
  killed=$(now_us)
  kill_app

  ic_db=$(sqlite3 "$DB" "PRAGMA integrity_check;" 2>&1 | tr '\n' ' ' | sed 's/ $//')
  ic_kv=$(sqlite3 "$KV" "PRAGMA integrity_check;" 2>&1 | tr '\n' ' ' | sed 's/ $//')
  row=$(sqlite3 "$DB" "SELECT updated_at FROM chapters WHERE id = '$CHAPTER_ID';")
  db_html=$(sqlite3 "$DB" "SELECT content FROM chapters WHERE id = '$CHAPTER_ID';")
  db_text=$(printf '%s' "$db_html" | plain)
  draft_json=$(sqlite3 "$KV" "SELECT value FROM kv WHERE key = '$DRAFT_KEY';")
  draft_html="" draft_saved=0
  if [ -n "$draft_json" ]; then
    draft_html=$(sqlite3 "$KV" "SELECT json_extract(value, '\$.content') FROM kv WHERE key = '$DRAFT_KEY';")
    draft_saved=$(sqlite3 "$KV" "SELECT json_extract(value, '\$.savedAt') FROM kv WHERE key = '$DRAFT_KEY';")
  fi
  draft_text=$(printf '%s' "$draft_html" | plain)

  n=${#typed}
  [ -n "${KS_DEBUG:-}" ] && echo "typed=[$typed] db=[$db_text] draft=[$draft_text] html=[$db_html]"
  in_db=$(common "$typed" "$db_text")
  in_draft=$(common "$typed" "$draft_text")
  kept=$((in_db > in_draft ? in_db : in_draft))
  # Text in a store that is not a prefix of what was typed is a fault of its own.
  odd=""
  [ ${#db_text} -ne "$in_db" ] && odd+=" db-extra='${db_text:in_db:20}'"
  [ ${#draft_text} -ne "$in_draft" ] && odd+=" draft-extra='${draft_text:in_draft:20}'"
  # The longest pause between keys: the saves wait for a pause, so this explains a round.
  max_gap=0
  for ((i = 1; i < n; i++)); do
    g=$((${times[i]} - ${times[i - 1]}))
    [ "$g" -gt "$max_gap" ] && max_gap=$g
  done
  lost=0 oldest_us=0
  for ((i = kept; i < n; i++)); do
    age=$((killed - ${times[i]}))
    [ $i -eq "$kept" ] && oldest_us=$age
    [ "$age" -gt "$GRACE_US" ] && lost=$((lost + 1))
  done
  # The program offers a draft when it is newer than its chapter by over a second or differs.
  offer="-"
  if [ -n "$draft_json" ]; then
    if [ "$draft_saved" -gt $((row + 1000)) ] || [ "$draft_html" != "$db_html" ]; then offer="offered"; else offer="same"; fi
  fi
  if [ "$in_draft" -gt "$in_db" ]; then
    newer=$((newer + 1))
    [ "$offer" = "offered" ] && offered=$((offered + 1)) || not_offered=$((not_offered + 1))
  fi
  ok="ok"
  if [ "$ic_db" != "ok" ] || [ "$ic_kv" != "ok" ]; then
    fails=$((fails + 1))
    ok="FAIL"
  fi
  [ "$lost" -gt "$max_lost" ] && max_lost=$lost
  [ "$lost" -gt 0 ] && lost_rounds=$((lost_rounds + 1))
  [ "$oldest_us" -gt "$max_lost_us" ] && max_lost_us=$oldest_us
  log "$(printf 'round %2d: kill %ss typed %3d db %3d draft %3d (%s) unsaved %3d oldest-unsaved %ss lost>2s %3d max-pause %ss integrity db=%s kv=%s%s' \
    "$round" "$(secs $((killed - t0)))" "$n" "$in_db" "$in_draft" "$offer" \
    $((n - kept)) "$(secs "$oldest_us")" "$lost" "$(secs "$max_gap")" "$ic_db" "$ic_kv" "$odd")"
  [ "$ok" = "ok" ] || log "round $round: integrity failure: db='$ic_db' kv='$ic_kv'"
  reset_chapter || { log "round $round: could not reset the chapter"; exit 1; }
done

# One last start shows the files still open after every kill.
final="ok"
if start_app; then kill_app; else final="FAILED"; no_start=$((no_start + 1)); fi
log "summary: rounds $ROUNDS, integrity failures $fails, rounds without a window $no_start, final start $final"
log "summary: max lost characters (older than 2 s, in neither store) $max_lost in $lost_rounds rounds; max age of unsaved text at the kill $(secs "$max_lost_us") s"
log "summary: rounds where the draft held text newer than the database $newer (offered on restart $offered, not offered $not_offered)"
[ "$fails" -eq 0 ] && [ "$no_start" -eq 0 ] && [ "$max_lost" -eq 0 ]
