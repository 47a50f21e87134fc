#!/usr/bin/env bash
# How long the program's scan of the simulated LAN's /24 takes (from the scan's start to its end,
# alerts and saving included), beside `nmap -sn` on the same LAN, and the program's peak resident
# memory. The scan must end within two probe waves of about 3 s (a silent address: echoes of 1 s and
# 2 s) plus the live hosts' name look-ups, with room for a loaded machine; LIMIT_MS bounds that. THREADS sets the probe threads (the setting GenMaxThreads, default 128).
#   tests/lan/scan-bench.sh build/bin/Corvane [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:?usage: scan-bench.sh PROGRAM [RUNS]}")
runs=${2:-3}
limit_ms=${LIMIT_MS:-9000}
if [ "$(id -u)" -ne 0 ]; then echo "scan-bench: not root: skipped"; exit 0; fi

# One LAN per machine: take the harness's lock for the whole measurement.
if [ -z "${CORVANE_LAN_LOCKED:-}" ]; then
  exec 9>>/run/lock/corvane-lan.lock
  flock -w 900 9 || { echo "scan-bench: the LAN stays busy" >&2; exit 1; }
  export CORVANE_LAN_LOCKED=1
fi
built=
home=$(mktemp -d)
cleanup() {
  rm -rf "$home"
  if [ -n "$built" ]; then "$here/lan.sh" down >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
if ! "$here/lan.sh" status >/dev/null 2>&1; then "$here/lan.sh" up >/dev/null; built=1; fi

export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
export QT_QPA_PLATFORM=offscreen CORVANE_DEBUG_DUMP=$home/dump.jsonl
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Ends the program as a desktop session would, waiting at most 20 s.
stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  wait "$1" 2>/dev/null || true
}

# A first run makes the database; then the adapter is chosen, the DHCP watcher and online
# recognition are off, nothing is scheduled.
ip netns exec cvl-watch "$program" >/dev/null 2>&1 &
pid=$!
made_db() {
  db=$(find "$home" -name Corvane.DB 2>/dev/null | head -n1)
  [ -n "$db" ] && /usr/bin/python3 -c 'import sqlite3, sys
sys.exit(0 if sqlite3.connect(sys.argv[1], timeout=5).execute(
    "SELECT 1 FROM sqlite_master WHERE name = '"'"'CONFIG'"'"'").fetchone() else 1)' "$db" 2>/dev/null
}
for _ in $(seq 600); do made_db && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
stop "$pid"
made_db || { echo "scan-bench: the program made no database" >&2; exit 1; }
/usr/bin/python3 - "$db" "${THREADS:-}" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.executemany("INSERT OR REPLACE INTO CONFIG (NAME, VALUE) VALUES (?, ?)",
              [("GenIfName", "br0"), ("AdvDhcpMonitor", 0), ("AdvOnlineRecog", 0), ("GenRescanFreq", 0)])
if sys.argv[2]:
    c.execute("INSERT OR REPLACE INTO CONFIG (NAME, VALUE) VALUES ('GenMaxThreads', ?)", (int(sys.argv[2]),))
c.commit()
PY

durations=()
for run in $(seq "$runs"); do
  rm -f "$CORVANE_DEBUG_DUMP"
  ip netns exec cvl-watch "$program" -scan >/dev/null 2>&1 &
  pid=$!
  # The dump also records each window shown; the scan's end is the record with its duration.
  for _ in $(seq 600); do grep -qs durationMs "$CORVANE_DEBUG_DUMP" && break; sleep 0.1; done
  # The program runs under `ip netns exec`, which execs it: the same process.
  peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  stop "$pid"
  grep -qs durationMs "$CORVANE_DEBUG_DUMP" || { echo "scan-bench: run $run: the scan did not end within 60 s" >&2; exit 1; }
  read -r ms rows < <(/usr/bin/python3 -c 'import json,sys; d=next(r for r in map(json.loads, open(sys.argv[1])) if "durationMs" in r); print(d["durationMs"], len(d["rows"]))' "$CORVANE_DEBUG_DUMP")
  echo "scan-bench: Corvane run $run: ${ms} ms, $rows devices, peak resident ${peak_kib:-?} KiB"
  durations+=("$ms")
done

nmap_ms=
if command -v nmap >/dev/null; then
  start=$(date +%s%N)
  hosts=$(ip netns exec cvl-watch nmap -sn -n 10.213.77.0/24 | grep -c "^Nmap scan report" || true)
  nmap_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "scan-bench: nmap -sn: ${nmap_ms} ms, $hosts hosts"
fi

best=$(printf '%s\n' "${durations[@]}" | sort -n | head -n1)
worst=$(printf '%s\n' "${durations[@]}" | sort -n | tail -n1)
echo "scan-bench: /24 scan with ${THREADS:-128} threads best ${best} ms, worst ${worst} ms (limit ${limit_ms} ms)${nmap_ms:+; nmap -sn ${nmap_ms} ms}"
[ "$worst" -le "$limit_ms" ] || { echo "scan-bench: slower than ${limit_ms} ms" >&2; exit 1; }
