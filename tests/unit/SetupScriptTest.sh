#!/usr/bin/env bash
# scripts/setup against fake apt-get, dpkg-query, systemctl and sudo: what it asks apt for, and which
# services it switches off, on machines that already have some of the packages; that no daemon it
# brings ever serves, also when apt fails or the run is stopped; and that scripts/build32 asks it for
# no LAN daemon.
set -euo pipefail
SETUP=${1:?usage: SetupScriptTest.sh path/to/scripts/setup}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin"

# dpkg-query -W -f='${Package} ${Status}\n' names...: a package is installed when the state names
# it, or the state has "*" and no "-name"; the others are unknown, as dpkg says of a package never
# installed.
cat >"$WORK/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
state=$'\n'$(<"$FAKE_STATE")$'\n'
rc=0
for p in "$@"; do
  [[ $p == -* ]] && continue
  if [[ $state != *$'\n'-$p$'\n'* && ( $state == *$'\n'$p$'\n'* || $state == *$'\n*\n'* ) ]]; then
    echo "$p install ok installed"
  else
    echo "dpkg-query: no packages found matching $p" >&2
    rc=1
  fi
done
exit $rc
EOF
# apt-get: logs the call; install marks its packages as installed, and a daemon's package enables
# its units and starts them unless the policy-rc.d there is forbids it (exit 101), as invoke-rc.d
# does. FAKE_STOP="how where": at the package "where" (or at "update") apt exits with an error
# ("fail"), or the signal "how" goes to its caller; INT goes to the whole process group, apt as
# well, as Ctrl+C in a terminal does. The packages before it are installed.
# FAKE_DAEMONS: "package:unit,unit ...". An apt-get run with a private configuration (build32's
# sysroot) fails.
cat >"$WORK/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
[ -z "${APT_CONFIG:-}" ] || exit 100
read -r how where <<<"${FAKE_STOP:--}"
stop() {
  if [ "$how" = INT ]; then
    pgid=$(cut -d' ' -f5 "/proc/$$/stat")
    # Never the test's own group: the interrupt is for the setup run alone.
    [ "$pgid" != "$FAKE_TEST_PGID" ] || { echo "apt-get: setup runs in the test's process group" >&2; exit 100; }
    kill -INT -- "-$pgid"
  elif [ "$how" != fail ]; then
    kill -"$how" "$PPID"
  fi
  exit 100
}
[[ " $* " == *" update "* ]] && [ "$where" = update ] && stop
installing=0
for a in "$@"; do
  if [ "$installing" -eq 1 ] && [[ "$a" != -* ]]; then
    [ "$a" = "$where" ] && stop
    echo "$a" >>"$FAKE_STATE"
    for d in $FAKE_DAEMONS; do
      [ "${d%%:*}" = "$a" ] || continue
      units=${d#*:}
      for u in ${units//,/ }; do
        echo "$u" >>"$FAKE_ENABLED"
        rc=0
        if [ -x "$CORVANE_POLICY_RC_D" ]; then "$CORVANE_POLICY_RC_D" "$u" start || rc=$?; fi
        [ "$rc" -eq 101 ] || { echo "$u" >>"$FAKE_RUNNING"; echo "$u" >>"$FAKE_STARTED"; }
      done
    done
  fi
  [ "$a" = install ] && installing=1
done
exit 0
EOF
# systemctl: "disable --now" takes the unit out of the enabled and the running ones; without systemd
# (FAKE_SYSTEMD=no, a container) every call fails and changes nothing.
cat >"$WORK/bin/systemctl" <<'EOF'
#!/usr/bin/env bash
echo "systemctl $*" >>"$FAKE_LOG"
if [ "$FAKE_SYSTEMD" = no ]; then
  echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2
  exit 1
fi
if [ "$1 $2" = "disable --now" ]; then
  for f in "$FAKE_ENABLED" "$FAKE_RUNNING"; do
    kept=""
    while IFS= read -r u; do [ "$u" = "$3" ] || kept+=$u$'\n'; done <"$f"
    printf '%s' "$kept" >"$f"
  done
fi
EOF
cat >"$WORK/bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
chmod +x "$WORK/bin/"*

failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }

export FAKE_TEST_PGID
FAKE_TEST_PGID=$(cut -d' ' -f5 /proc/$$/stat)
export FAKE_DAEMONS="dnsmasq:dnsmasq samba:smbd,nmbd,samba-ad-dc avahi-daemon:avahi-daemon.socket,avahi-daemon snmpd:snmpd"
MACHINE_POLICY=$'#!/bin/sh\n# this machine allows every start\nexit 0\n'

# Settings of the next run_case: apt stops (FAKE_STOP), systemd is there (FAKE_SYSTEMD), the machine
# has a policy-rc.d of its own (machine_policy=1), setup is expected to fail (expect_fail=1).
reset_case() { FAKE_STOP=- FAKE_SYSTEMD=yes machine_policy=0 expect_fail=0; }
reset_case

# run_case name "installed before" setup-args...: the units of the daemons installed before are
# enabled and running.
run_case() {
  prepare_case "$1" "$2"
  shift 2
  run_setup "$@"
  check_daemons
}
prepare_case() {
  case_name=$1
  export FAKE_STATE=$WORK/$1.state FAKE_LOG=$WORK/$1.log FAKE_ENABLED=$WORK/$1.enabled \
    FAKE_RUNNING=$WORK/$1.running FAKE_STARTED=$WORK/$1.started FAKE_STOP FAKE_SYSTEMD
  export CORVANE_POLICY_RC_D=$WORK/$1.sbin/policy-rc.d
  tr ' ' '\n' <<<"$2" | grep -v '^$' >"$FAKE_STATE" || true
  : >"$FAKE_LOG"; : >"$FAKE_ENABLED"; : >"$FAKE_STARTED"
  mkdir -p "$WORK/$1.sbin"
  if [ "$machine_policy" -eq 1 ]; then
    printf '%s' "$MACHINE_POLICY" >"$CORVANE_POLICY_RC_D"
    chmod 750 "$CORVANE_POLICY_RC_D"
  fi
  local d packages=()
  for d in $FAKE_DAEMONS; do packages+=("${d%%:*}"); done
  daemons_before=" $({ "$WORK/bin/dpkg-query" -W "${packages[@]}" 2>/dev/null || true; } | cut -d' ' -f1 | tr '\n' ' ')"
  for d in $FAKE_DAEMONS; do
    [[ $daemons_before == *" ${d%%:*} "* ]] && tr , '\n' <<<"${d#*:}" >>"$FAKE_ENABLED"
  done
  cp "$FAKE_ENABLED" "$FAKE_RUNNING"
}
# Setup runs in a process group of its own, as a terminal's job does; a run that apt stops with a
# signal must end by that signal.
run_setup() {
  local rc=0 how=${FAKE_STOP%% *}
  # (The shell's own word on a run ended by a signal goes to the output file as well.)
  { PATH="$WORK/bin:$PATH" setsid --wait bash "$SETUP" "$@"; } >"$WORK/$case_name.out" 2>&1 || rc=$?
  if [ "$expect_fail" -eq 0 ] && [ "$rc" -ne 0 ]; then
    fail "scripts/setup $* failed: $(cat "$WORK/$case_name.out")"
  elif [ "$expect_fail" -eq 1 ] && [ "$rc" -eq 0 ]; then
    fail "scripts/setup $* succeeded although apt stopped"
  elif [ "$how" != - ] && [ "$how" != fail ] && [ "$rc" -ne $((128 + $(kill -l "$how"))) ]; then
    fail "scripts/setup $* ended with $rc, not by SIG$how: $(cat "$WORK/$case_name.out")"
  fi
}

# After every run: no daemon of a package that was not there before ever started, none is left
# enabled or running (where there is systemd), those there before run on, and the machine's
# policy-rc.d is as it was, with nothing beside it.
check_daemons() {
  local d u units
  local enabled=$'\n'$(<"$FAKE_ENABLED")$'\n' running=$'\n'$(<"$FAKE_RUNNING")$'\n'
  local started=$'\n'$(<"$FAKE_STARTED")$'\n'
  for d in $FAKE_DAEMONS; do
    units=${d#*:}
    for u in ${units//,/ }; do
      if [[ $daemons_before == *" ${d%%:*} "* ]]; then
        [[ $running == *$'\n'$u$'\n'* ]] || fail "stopped $u, which ran before"
        [[ $enabled == *$'\n'$u$'\n'* ]] || fail "disabled $u, which was enabled before"
        continue
      fi
      [[ $started == *$'\n'$u$'\n'* ]] && fail "$u, installed now, was started"
      [ "$FAKE_SYSTEMD" = no ] && continue
      [[ $enabled == *$'\n'$u$'\n'* ]] && fail "$u, installed now, is left enabled"
      [[ $running == *$'\n'$u$'\n'* ]] && fail "$u, installed now, is left running"
    done
  done
  local dir=${CORVANE_POLICY_RC_D%/*}
  if [ "$machine_policy" -eq 1 ]; then
    [ "$(ls -A "$dir")" = policy-rc.d ] || fail "beside the machine's policy-rc.d: $(ls -A "$dir")"
    [ "$(cat "$CORVANE_POLICY_RC_D" 2>&1; echo .)" = "$MACHINE_POLICY." ] ||
      fail "the machine's policy-rc.d is not back: $(cat "$CORVANE_POLICY_RC_D" 2>&1)"
    [ "$(stat -c %a "$CORVANE_POLICY_RC_D" 2>&1)" = 750 ] || fail "the machine's policy-rc.d lost its mode"
  else
    [ -z "$(ls -A "$dir")" ] || fail "left $(ls -A "$dir") behind"
  fi
  return 0
}
installs() { grep -E '^apt-get( .*)? install ' "$FAKE_LOG" | grep -qw -- "$1"; }
stops() { grep -q "^systemctl .*disable --now $1\$" "$FAKE_LOG"; }

TEST_ONLY=(libgtest-dev libgmock-dev clang python3-aiosmtpd dnsmasq samba avahi-daemon snmpd nmap xvfb)
SERVICES=(dnsmasq smbd nmbd avahi-daemon avahi-daemon.socket snmpd)

# A bare machine, program only: the program's packages, none of the tests', no service touched.
run_case program-bare ""
installs qt6-base-dev || fail "qt6-base-dev not installed"
installs libcap2-bin || fail "libcap2-bin not installed"
for p in "${TEST_ONLY[@]}"; do installs "$p" && fail "asked for the test package $p"; done
grep -q '^systemctl' "$FAKE_LOG" && fail "called systemctl: $(grep '^systemctl' "$FAKE_LOG")"

# Program only on a desktop that has every package but the tests' tools: nothing to do.
run_case program-complete "* -libgtest-dev -dnsmasq -samba -avahi-daemon -snmpd -xvfb"
[ -s "$FAKE_LOG" ] && fail "called $(cat "$FAKE_LOG")"

# Tests on a desktop where avahi-daemon and Samba already run: they are neither reinstalled nor
# stopped; the daemons installed by this run are kept from serving on their own.
run_case tests-desktop "* -dnsmasq -snmpd -libgtest-dev -xvfb" --tests
for p in dnsmasq snmpd libgtest-dev xvfb; do installs "$p" || fail "$p not installed"; done
for p in avahi-daemon samba qt6-base-dev; do installs "$p" && fail "reinstalled $p"; done
for s in avahi-daemon avahi-daemon.socket smbd nmbd samba-ad-dc; do stops "$s" && fail "stopped $s, which ran before"; done
for s in dnsmasq snmpd; do stops "$s" || fail "left the newly installed $s running"; done

# Tests on a bare machine (CI): every test daemon is new and none is left running on its own.
run_case tests-bare "" --tests
for p in "${TEST_ONLY[@]}" qt6-base-dev; do installs "$p" || fail "$p not installed"; done
for s in "${SERVICES[@]}"; do stops "$s" || fail "left the newly installed $s running"; done

# Everything there: no apt, no systemctl.
run_case tests-complete "*" --tests
[ -s "$FAKE_LOG" ] && fail "called $(cat "$FAKE_LOG")"

# A wrong argument is refused before anything is installed.
case_name=bad-argument
export FAKE_STATE=$WORK/bad.state FAKE_LOG=$WORK/bad.log
: >"$FAKE_STATE"; : >"$FAKE_LOG"
PATH="$WORK/bin:$PATH" bash "$SETUP" --test >/dev/null 2>&1 && fail "accepted --test"
[ -s "$FAKE_LOG" ] && fail "called $(cat "$FAKE_LOG")"

# Runs that end early. Every case ends with the checks of check_daemons. "KILL" leaves no chance to
# clean up: the next run, with nothing to install, must do it.
# name | installed before | apt stops (how where) | systemd | machine's policy-rc.d
while IFS='|' read -r name before stop systemd policy; do
  reset_case
  FAKE_STOP=$stop FAKE_SYSTEMD=$systemd machine_policy=$policy expect_fail=1
  if [ "${stop%% *}" = KILL ]; then
    prepare_case "$name" "$before"
    run_setup --tests
    FAKE_STOP=- expect_fail=0
    run_setup --tests
    check_daemons
  else
    run_case "$name" "$before" --tests
  fi
done <<'EOF'
apt-fails-midway||fail snmpd|yes|0
apt-fails-beside-machine-policy|* -dnsmasq -snmpd -xvfb|fail snmpd|yes|1
update-fails||fail update|yes|1
apt-fails-without-systemd||fail nmap|no|0
terminated||TERM snmpd|yes|1
interrupted|* -samba -avahi-daemon|INT avahi-daemon|yes|0
killed-then-run-again||KILL nmap|yes|1
killed-then-run-again-without-machine-policy|* -dnsmasq -avahi-daemon|KILL avahi-daemon|yes|0
EOF
reset_case

# A bare container without systemd: every daemon installed, none started, setup succeeds.
FAKE_SYSTEMD=no
run_case tests-bare-without-systemd "" --tests
reset_case

# build32 builds and runs no LAN test: it asks setup for no LAN daemon (its own apt, for the
# sysroot, fails here and ends it).
case_name=build32
export FAKE_STATE=$WORK/build32.state FAKE_LOG=$WORK/build32.log CORVANE32_SYSROOT_DIR=$WORK/sysroot32 \
  CORVANE_POLICY_RC_D=$WORK/build32.sbin/policy-rc.d
: >"$FAKE_STATE"; : >"$FAKE_LOG"
PATH="$WORK/bin:$PATH" bash "$(dirname "$SETUP")/build32" >"$WORK/build32.out" 2>&1 || true
installs qt6-base-dev || fail "build32 did not set up the program's packages: $(cat "$WORK/build32.out")"
for p in dnsmasq samba avahi-daemon snmpd nmap busybox xvfb clang; do
  installs "$p" && fail "build32 asked for $p"
done

[ "$failures" -eq 0 ] && echo "scripts/setup: all cases pass"
exit $((failures > 0))
