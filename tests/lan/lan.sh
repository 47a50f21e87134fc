#!/usr/bin/env bash
# A small simulated LAN of network namespaces joined by veth pairs and a bridge, with real daemons.
#   lan.sh up       build it (tears down leftovers of an earlier run first), wait until every daemon answers
#   lan.sh down     remove it; idempotent, also cleans what a crashed run left behind
#   lan.sh status   exit 0 when the LAN is up and complete
#   lan.sh dhcp     run one udhcpc exchange in the DHCP client namespace, print the leased address
# Everything stays inside 10.213.76.0/22 and the namespaces made here; nothing is routed anywhere else.
# Needs root. Hosts, addresses and MACs: README.md beside this file.
set -euo pipefail

PREFIX=cvl-
WATCH=${PREFIX}watch
STATE_DIR=${CORVANE_LAN_DIR:-/run/corvane-lan}
NET=10.213.77
MAC_PREFIX=02:cb:4d:77
HERE=$(cd "$(dirname "$0")" && pwd)

# name  last-octet  role (the host's namespace is cvl-<name>, its interface eth0)
HOSTS=(
  "dns 2"
  "nbt 10"
  "mdns 11"
  "snmp 12"
  "snmpweb 13"
  "web 20"
  "redir 21"
  "named 30"
  "noicmp 31"
  "slowarp 32"
  "gw 254"
  "dhcp -"
)

log() { echo "lan: $*" >&2; }
die() { log "$*"; exit 1; }

hexoct() { printf '%02x' "$1"; }
host_mac() { # name octet
  if [ "$1" = dhcp ]; then echo "$MAC_PREFIX:00:dc"; else echo "$MAC_PREFIX:00:$(hexoct "$2")"; fi
}
port_mac() {
  if [ "$1" = dhcp ]; then echo "$MAC_PREFIX:01:dc"; else echo "$MAC_PREFIX:01:$(hexoct "$2")"; fi
}
nsx() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# Starts a daemon in the background inside a namespace, detached from our terminal and process group.
spawn() { # ns logname cmd...
  local ns=$1 name=$2; shift 2
  # Not with the lock's descriptor: a daemon holding it would lock out every later run.
  setsid ip netns exec "$ns" "$@" </dev/null >>"$STATE_DIR/$name.log" 2>&1 9>&- &
}

our_namespaces() { ip netns list 2>/dev/null | awk '{print $1}' | grep "^$PREFIX" || true; }

do_down() {
  local ns pids i
  for ns in $(our_namespaces); do
    # Only the processes living in our own namespaces.
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -n "$pids" ] && kill $pids 2>/dev/null || true
  done
  for i in $(seq 1 30); do
    pids=""
    for ns in $(our_namespaces); do pids+=" $(ip netns pids "$ns" 2>/dev/null || true)"; done
    [ -z "${pids// /}" ] && break
    [ "$i" -eq 20 ] && kill -9 $pids 2>/dev/null || true
    sleep 0.1
  done
  for ns in $(our_namespaces); do
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "$STATE_DIR"
}

add_host() { # name octet
  local name=$1 oct=$2 ns=${PREFIX}$1
  ip netns add "$ns"
  nsx "$ns" ip link set lo up
  ip link add "p-$name" netns "$WATCH" type veth peer name eth0 netns "$ns"
  ip -n "$WATCH" link set "p-$name" address "$(port_mac "$name" "$oct")" master br0 up
  ip -n "$ns" link set eth0 address "$(host_mac "$name" "$oct")"
  nsx "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
    net.ipv6.conf.eth0.accept_dad=0
  if [ "$oct" != - ]; then
    ip -n "$ns" addr add "$NET.$oct/24" dev eth0
  fi
  ip -n "$ns" link set eth0 up
}

write_configs() {
  local d=$STATE_DIR
  mkdir -p "$d"/nmbd/{lock,state,cache,private,pid,ncalrpc} "$d"/snmp "$d"/snmpweb \
    "$d"/www-empty "$d"/www-page "$d"/www-snmp
  chmod 755 "$d"

  cat >"$d/dnsmasq.conf" <<EOF
interface=eth0
bind-interfaces
no-resolv
no-hosts
no-poll
domain=corvane.lan
local=/corvane.lan/
local=/77.213.10.in-addr.arpa/
host-record=printer.corvane.lan,$NET.30
host-record=nbtptr.corvane.lan,$NET.10
dhcp-range=$NET.100,$NET.149,255.255.255.0,1h
dhcp-option=option:router,$NET.254
dhcp-leasefile=$d/dnsmasq.leases
dhcp-authoritative
no-ping
user=root
group=root
pid-file=$d/dnsmasq.pid
log-facility=$d/dnsmasq.log
EOF

  cat >"$d/nmbd/smb.conf" <<EOF
[global]
  netbios name = NBTHOST
  workgroup = CORVANEWG
  server string = Corvane LAN
  interfaces = eth0
  bind interfaces only = yes
  lock directory = $d/nmbd/lock
  state directory = $d/nmbd/state
  cache directory = $d/nmbd/cache
  private dir = $d/nmbd/private
  pid directory = $d/nmbd/pid
  ncalrpc dir = $d/nmbd/ncalrpc
  log file = $d/nmbd/log.%m
  log level = 1
  disable netbios = no
  local master = no
  domain master = no
  preferred master = no
  wins support = no
  dns proxy = no
EOF

  cat >"$d/avahi.conf" <<EOF
[server]
host-name=mdnshost
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=no
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
[reflector]
enable-reflector=no
EOF

  cat >"$d/snmp/snmpd.conf" <<EOF
rocommunity public $NET.0/24
sysName snmphost.corvane.lan
sysLocation Corvane LAN
sysContact nobody
EOF
  cat >"$d/snmpweb/snmpd.conf" <<EOF
rocommunity public $NET.0/24
override 1.3.6.1.2.1.1.5.0 octet_str ""
sysLocation Corvane LAN
sysContact nobody
EOF

  local title="Corvane test printer status page with a long title"
  printf '<html><head><title>%s</title></head><body>ok</body></html>\n' "$title" >"$d/www-page/index.html"
  printf '<html><head><title>SNMP web host</title></head><body>ok</body></html>\n' >"$d/www-snmp/index.html"

  cat >"$d/redirect.py" <<EOF
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(301)
        self.send_header("Location", "http://$NET.20:8000/")
        self.send_header("Content-Length", "0")
        self.end_headers()
    do_HEAD = do_GET
    def log_message(self, *a):
        pass
http.server.HTTPServer(("$NET.21", 80), H).serve_forever()
EOF

  # Answers ARP requests for its address 300 ms late, in place of the kernel (arp_ignore=8).
  cat >"$d/slowarp.py" <<'EOF'
import socket, struct, sys, threading
ip = socket.inet_aton(sys.argv[1])
delay = float(sys.argv[2])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
s.bind(("eth0", 0))
mac = s.getsockname()[4]
def reply(asker_mac, asker_ip):
    s.send(asker_mac + mac + b"\x08\x06" + struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + mac + ip + asker_mac + asker_ip)
while True:
    p = s.recv(2048)
    if len(p) < 42 or p[12:14] != b"\x08\x06" or struct.unpack("!H", p[20:22])[0] != 1 or p[38:42] != ip:
        continue
    threading.Timer(delay, reply, (p[22:28], p[28:32])).start()
EOF

  cat >"$d/udhcpc.script" <<'EOF'
#!/bin/sh
# Configures the leased address so that the lease's owner answers on the LAN.
case "$1" in
  deconfig) ip -4 addr flush dev "$interface" ;;
  bound|renew)
    ip -4 addr flush dev "$interface"
    ip addr add "$ip/${mask:-24}" dev "$interface"
    echo "$ip" >"$LEASE_OUT" ;;
esac
exit 0
EOF
  chmod +x "$d/udhcpc.script"
}

wait_for() { # description seconds cmd...
  local what=$1 secs=$2; shift 2
  local end=$((SECONDS + secs))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && die "$what did not answer within ${secs}s (logs in $STATE_DIR)"
    sleep 0.2
  done
}

tcp_open() { # ns ip port
  nsx "$1" timeout 2 bash -c "exec 3<>/dev/tcp/$2/$3"
}

do_up() {
  [ "$(id -u)" -eq 0 ] || die "needs root"
  do_down
  write_configs
  local d=$STATE_DIR

  # The watcher's side: the bridge and a few extra interfaces to look at.
  ip netns add "$WATCH"
  nsx "$WATCH" ip link set lo up
  nsx "$WATCH" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  ip -n "$WATCH" link add br0 address "$MAC_PREFIX:00:01" type bridge stp_state 0 forward_delay 0 \
    mcast_snooping 0
  ip -n "$WATCH" addr add "$NET.1/24" dev br0
  ip -n "$WATCH" addr add fd13:213:77::1/64 dev br0 nodad
  ip -n "$WATCH" link set br0 up
  # A down interface that still has an address.
  ip -n "$WATCH" link add down0 address "$MAC_PREFIX:fd:00" type veth peer name down0p \
    address "$MAC_PREFIX:fd:01"
  ip -n "$WATCH" addr add 10.213.78.1/24 dev down0
  # An interface with two IPv4 addresses, in this order.
  ip -n "$WATCH" link add multi0 address "$MAC_PREFIX:fe:00" type veth peer name multi0p \
    address "$MAC_PREFIX:fe:01"
  ip -n "$WATCH" addr add 10.213.79.1/25 dev multi0
  ip -n "$WATCH" addr add 10.213.79.129/26 dev multi0
  ip -n "$WATCH" link set multi0p up
  ip -n "$WATCH" link set multi0 up
  mkdir -p "/etc/netns/$WATCH"
  echo "nameserver $NET.2" >"/etc/netns/$WATCH/resolv.conf"

  local h name oct
  for h in "${HOSTS[@]}"; do
    read -r name oct <<<"$h"
    add_host "$name" "$oct"
  done

  # The gateway: the watcher's default routes (IPv4 and IPv6) point at it; it forwards nothing.
  ip -n "${PREFIX}gw" addr add fd13:213:77::fe/64 dev eth0 nodad
  nsx "${PREFIX}gw" sysctl -qw net.ipv4.ip_forward=0 net.ipv6.conf.all.forwarding=0
  ip -n "$WATCH" route add default via "$NET.254" dev br0
  ip -n "$WATCH" -6 route add default via fd13:213:77::fe dev br0
  # The host that answers ARP but not ICMP echo.
  nsx "${PREFIX}noicmp" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
  # The host whose ARP answers come 300 ms late: its kernel answers none, a script does.
  nsx "${PREFIX}slowarp" sysctl -qw net.ipv4.conf.all.arp_ignore=8 net.ipv4.conf.eth0.arp_ignore=8

  spawn "${PREFIX}dns" dnsmasq dnsmasq -k -C "$d/dnsmasq.conf"
  spawn "${PREFIX}nbt" nmbd nmbd -F --no-process-group -s "$d/nmbd/smb.conf"
  # avahi-daemon keeps its pid file and socket in a fixed /run/avahi-daemon: a private one (ip netns
  # exec gives the daemon its own mount namespace), so that this machine's own avahi-daemon may run.
  spawn "${PREFIX}mdns" avahi sh -c 'mkdir -p /run/avahi-daemon &&
    mount -t tmpfs -o mode=0755 corvane-avahi /run/avahi-daemon && exec avahi-daemon "$@"' avahi-daemon \
    -f "$d/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title
  SNMP_PERSISTENT_DIR=$d/snmp spawn "${PREFIX}snmp" snmpd snmpd -f -C -c "$d/snmp/snmpd.conf" \
    -Lf "$d/snmp/snmpd.log" -p "$d/snmp/snmpd.pid" "udp:$NET.12:161"
  SNMP_PERSISTENT_DIR=$d/snmpweb spawn "${PREFIX}snmpweb" snmpd-web snmpd -f -C -c "$d/snmpweb/snmpd.conf" \
    -Lf "$d/snmpweb/snmpd.log" -p "$d/snmpweb/snmpd.pid" "udp:$NET.13:161"
  spawn "${PREFIX}snmpweb" httpd-snmpweb busybox httpd -f -p "$NET.13:80" -h "$d/www-snmp"
  spawn "${PREFIX}web" httpd-web80 busybox httpd -f -p "$NET.20:80" -h "$d/www-empty"
  spawn "${PREFIX}web" httpd-web8000 busybox httpd -f -p "$NET.20:8000" -h "$d/www-page"
  spawn "${PREFIX}redir" redirect /usr/bin/python3 "$d/redirect.py"
  spawn "${PREFIX}slowarp" slowarp /usr/bin/python3 "$d/slowarp.py" "$NET.32" 0.3

  # Ready means answering, seen from the watcher's side.
  wait_for "web :80" 10 tcp_open "$WATCH" "$NET.20" 80
  wait_for "web :8000" 10 tcp_open "$WATCH" "$NET.20" 8000
  wait_for "redirect :80" 10 tcp_open "$WATCH" "$NET.21" 80
  wait_for "snmp web :80" 10 tcp_open "$WATCH" "$NET.13" 80
  wait_for "dnsmasq" 10 nsx "$WATCH" busybox nslookup printer.corvane.lan "$NET.2"
  wait_for "snmpd" 10 snmp_ok "$NET.12"
  wait_for "snmpd (empty sysName)" 10 snmp_ok "$NET.13"
  wait_for "nmbd" 30 nbt_ok
  wait_for "avahi" 20 mdns_ok
  wait_for "slow ARP" 10 nsx "$WATCH" busybox arping -c 1 -w 2 -I br0 "$NET.32"
  touch "$d/ready"
  log "up"
}

snmp_ok() { nsx "$WATCH" snmpget -v1 -c public -t 1 -r 0 "$1" 1.3.6.1.2.1.1.5.0; }
nbt_ok() { nsx "$WATCH" nmblookup -A "$NET.10" -s /dev/null 2>/dev/null | grep -q 'NBTHOST *<00>'; }
mdns_ok() { [ -n "$(pgrep_ns "${PREFIX}mdns" avahi-daemon)" ] && grep -q 'Server startup complete' "$STATE_DIR/avahi.log"; }
pgrep_ns() { # ns comm
  local p
  for p in $(ip netns pids "$1" 2>/dev/null); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = "$2" ] && echo "$p"
  done
  return 0
}

dump_logs() {
  local f
  for f in $(find "$STATE_DIR" -name '*.log*' -size +0 2>/dev/null); do
    echo "--- $f" >&2
    tail -n 15 "$f" >&2
  done
}

do_status() {
  [ -f "$STATE_DIR/ready" ] || { log "down"; return 1; }
  local h name oct
  ip netns list | grep -q "^$WATCH\b" || { log "namespace $WATCH missing"; return 1; }
  for h in "${HOSTS[@]}"; do
    read -r name oct <<<"$h"
    ip netns list | grep -q "^${PREFIX}$name\b" || { log "namespace ${PREFIX}$name missing"; return 1; }
  done
  local want
  for want in "${PREFIX}dns dnsmasq" "${PREFIX}nbt nmbd" "${PREFIX}mdns avahi-daemon" "${PREFIX}snmp snmpd" \
      "${PREFIX}snmpweb snmpd" "${PREFIX}web busybox" "${PREFIX}redir python3" "${PREFIX}slowarp python3"; do
    read -r name oct <<<"$want"
    [ -n "$(pgrep_ns "$name" "$oct")" ] || { log "$oct in $name is not running"; return 1; }
  done
  log "up"
}

do_dhcp() {
  [ -f "$STATE_DIR/ready" ] || die "the LAN is not up"
  local out=$STATE_DIR/dhcp.lease
  rm -f "$out"
  LEASE_OUT=$out nsx "${PREFIX}dhcp" busybox udhcpc -i eth0 -f -q -n -t 5 -T 1 -A 1 \
    -s "$STATE_DIR/udhcpc.script" >>"$STATE_DIR/udhcpc.log" 2>&1 || die "udhcpc got no lease"
  [ -s "$out" ] || die "udhcpc got no lease"
  cat "$out"
}

# One LAN per machine: several test runs (other work trees too) take turns through this lock. A test
# program holds it for its whole run and sets CORVANE_LAN_LOCKED for the lan.sh it calls.
LOCK_FILE=/run/lock/corvane-lan.lock
if [ -z "${CORVANE_LAN_LOCKED:-}" ] && [ "$(id -u)" -eq 0 ] && [ "${1:-}" != status ]; then
  mkdir -p "$(dirname "$LOCK_FILE")"
  exec 9>>"$LOCK_FILE"
  flock -w "${CORVANE_LAN_LOCK_WAIT:-600}" 9 || die "another run holds $LOCK_FILE"
fi

case "${1:-}" in
  up) trap 'rc=$?; [ $rc -ne 0 ] && [ -z "${CORVANE_LAN_KEEP:-}" ] && { log "up failed, cleaning"; dump_logs; do_down; }; exit $rc' EXIT; do_up ;;
  down) do_down ;;
  # ctest's fixture: without root the tests themselves say that they are skipped.
  fixture-up)
    if [ "$(id -u)" -ne 0 ]; then log "not root: LAN tests are skipped"; exit 0; fi
    trap 'rc=$?; [ $rc -ne 0 ] && { log "up failed, cleaning"; dump_logs; do_down; }; exit $rc' EXIT
    do_up ;;
  fixture-down) if [ "$(id -u)" -eq 0 ]; then do_down; fi ;;
  status) do_status ;;
  dhcp) do_dhcp ;;
  *) echo "usage: $0 up|down|status|dhcp|fixture-up|fixture-down" >&2; exit 2 ;;
esac
