#!/usr/bin/env bash
# scripts/setup against fake apt-get, dpkg-query, systemctl and sudo: what it asks apt for, and which
# services it switches off, on machines that already have some of the packages.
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
# apt-get: logs the call; install marks its packages as installed.
cat >"$WORK/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
installing=0
for a in "$@"; do
  if [ "$installing" -eq 1 ] && [[ "$a" != -* ]]; then echo "$a" >>"$FAKE_STATE"; fi
  [ "$a" = install ] && installing=1
done
exit 0
EOF
cat >"$WORK/bin/systemctl" <<'EOF'
#!/usr/bin/env bash
echo "systemctl $*" >>"$FAKE_LOG"
EOF
cat >"$WORK/bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
chmod +x "$WORK/bin/"*

failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }

# run_case name "installed before" setup-args...
run_case() {
  case_name=$1
  export FAKE_STATE=$WORK/$1.state FAKE_LOG=$WORK/$1.log
  tr ' ' '\n' <<<"$2" | grep -v '^$' >"$FAKE_STATE" || true
  : >"$FAKE_LOG"
  shift 2
  if ! PATH="$WORK/bin:$PATH" bash "$SETUP" "$@" >"$WORK/$case_name.out" 2>&1; then
    fail "scripts/setup $* failed: $(cat "$WORK/$case_name.out")"
  fi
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

[ "$failures" -eq 0 ] && echo "scripts/setup: all cases pass"
exit $((failures > 0))
