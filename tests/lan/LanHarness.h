#pragma once
// The simulated LAN of lan.sh, for gtest programs. Hosts, addresses and MACs: README.md beside this.
//
//   TEST_F(TLanTest, Something) { lan::TNetnsScope In(lan::Watch.Netns); ... }
//
// The first EnsureUp of a program brings the LAN up (or reuses one that is already up, as under
// ctest, whose fixture builds it once for all LAN tests) and the program takes down at exit only a
// LAN it built itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lan {

struct THost
{
  const char* Name;   // short name; the namespace is "cvl-<Name>"
  const char* Netns;
  const char* IP;     // empty for the DHCP client, which has no address until it leases one
  const char* MAC;    // of the host's eth0 (the watcher's bridge br0 for Watch)
  const char* Role;
};

// The watcher's side: the bridge br0 lives in this namespace. Code under test runs here.
inline constexpr THost Watch{"watch", "cvl-watch", "10.213.77.1", "02:cb:4d:77:00:01", "bridge, watcher's side"};
inline constexpr THost Dns{"dns", "cvl-dns", "10.213.77.2", "02:cb:4d:77:00:02", "dnsmasq: DNS and DHCP"};
inline constexpr THost NetBios{"nbt", "cvl-nbt", "10.213.77.10", "02:cb:4d:77:00:0a", "nmbd NBTHOST / CORVANEWG"};
inline constexpr THost Mdns{"mdns", "cvl-mdns", "10.213.77.11", "02:cb:4d:77:00:0b", "avahi mdnshost.local"};
inline constexpr THost Snmp{"snmp", "cvl-snmp", "10.213.77.12", "02:cb:4d:77:00:0c", "snmpd sysName snmphost.corvane.lan"};
inline constexpr THost SnmpWeb{"snmpweb", "cvl-snmpweb", "10.213.77.13", "02:cb:4d:77:00:0d", "snmpd empty sysName, web :80"};
inline constexpr THost Web{"web", "cvl-web", "10.213.77.20", "02:cb:4d:77:00:14", "web :80 404, :8000 200"};
inline constexpr THost Redirect{"redir", "cvl-redir", "10.213.77.21", "02:cb:4d:77:00:15", "web :80 301"};
inline constexpr THost Named{"named", "cvl-named", "10.213.77.30", "02:cb:4d:77:00:1e", "DNS PTR printer.corvane.lan"};
inline constexpr THost NoIcmp{"noicmp", "cvl-noicmp", "10.213.77.31", "02:cb:4d:77:00:1f", "answers ARP, drops ICMP echo"};
inline constexpr THost SlowArp{"slowarp", "cvl-slowarp", "10.213.77.32", "02:cb:4d:77:00:20", "answers ARP 300 ms late"};
inline constexpr THost Gateway{"gw", "cvl-gw", "10.213.77.254", "02:cb:4d:77:00:fe", "default gateway of the watcher"};
inline constexpr THost DhcpClient{"dhcp", "cvl-dhcp", "", "02:cb:4d:77:00:dc", "udhcpc client"};

// Nobody has this address.
inline constexpr const char* SilentIP = "10.213.77.40";
inline constexpr const char* DnsServer = "10.213.77.2";
inline constexpr const char* PtrName = "printer.corvane.lan";
// The NetBIOS host also has a PTR record.
inline constexpr const char* NetBiosPtrName = "nbtptr.corvane.lan";
inline constexpr const char* NetBiosName = "NBTHOST";
inline constexpr const char* NetBiosGroup = "CORVANEWG";
inline constexpr const char* MdnsName = "mdnshost.local";
inline constexpr const char* SnmpSysName = "snmphost.corvane.lan";
inline constexpr const char* WebTitle = "Corvane test printer status page with a long title";
inline constexpr const char* SnmpWebTitle = "SNMP web host";
inline constexpr const char* RedirectLocation = "http://10.213.77.20:8000/";
// IPv6 on the bridge and the gateway (no DAD, so they are usable at once).
inline constexpr const char* WatchIPv6 = "fd13:213:77::1";
inline constexpr const char* GatewayIPv6 = "fd13:213:77::fe";
// Extra interfaces in the watcher's namespace: a down veth with an address, and an up veth with
// two IPv4 addresses (10.213.79.1/25 then 10.213.79.129/26). Their peers down0p/multi0p have no address.
inline constexpr const char* DownIf = "down0";
inline constexpr const char* DownIfMAC = "02:cb:4d:77:fd:00";
inline constexpr const char* DownIfIP = "10.213.78.1";
inline constexpr const char* MultiIf = "multi0";
inline constexpr const char* MultiIfMAC = "02:cb:4d:77:fe:00";
// DHCP leases come from this range.
inline constexpr const char* DhcpFirst = "10.213.77.100";
inline constexpr const char* DhcpLast = "10.213.77.149";

// Every host with an address, in address order (Watch first).
const std::vector<THost>& Hosts();

// Empty when the LAN is up; otherwise why not. Skipped() tells whether the reason is a missing
// privilege (skip) rather than a broken harness (fail).
const std::string& EnsureUp();
bool Skipped();

// Runs a program (no shell) with bounded time; in Netns through `ip netns exec` when given.
struct TRunResult
{
  int ExitCode = -1;  // -1 when it could not start or ran out of time
  std::string Output; // stdout and stderr together
};
TRunResult RunCommand(const std::vector<std::string>& Args, int TimeoutMs = 10000, const std::string& Netns = {});

// One udhcpc exchange from the DHCP client namespace; the leased address, or empty.
std::string DhcpLease();

// The calling thread enters a network namespace; threads and sockets it creates while inside
// stay in it. The thread goes back to its former namespace at destruction.
class TNetnsScope
{
public:
  explicit TNetnsScope(const std::string& Netns);
  ~TNetnsScope();
  TNetnsScope(const TNetnsScope&) = delete;
  TNetnsScope& operator=(const TNetnsScope&) = delete;
  bool Ok() const { return FOk; }

private:
  int FOld = -1;
  bool FOk = false;
};

// A host that one test adds to the LAN and takes away again: namespace "cvl-t<Name>" (Name at most
// 10 characters), its eth0 on the bridge (port "pt<Name>"), MAC 02:cb:4d:77:02:<Octet>, address
// 10.213.77.<Octet>/24. lan.sh down removes what a crashed test left.
class TTempHost
{
public:
  TTempHost(const std::string& Name, int Octet);
  ~TTempHost();
  TTempHost(const TTempHost&) = delete;
  TTempHost& operator=(const TTempHost&) = delete;

  bool Ok() const { return FOk; }
  const std::string& Netns() const { return FNetns; }
  const std::string& IP() const { return FIP; }
  const std::string& MAC() const { return FMAC; }

  // Starts a program inside the host, in the background, until the host goes. False when it
  // could not start.
  bool Spawn(const std::vector<std::string>& Args);
  // Runs a command inside the host and waits for it (as RunCommand).
  TRunResult Run(const std::vector<std::string>& Args, int TimeoutMs = 10000) const;
  // The host leaves: its link goes down, as when a device is switched off.
  bool Leave();

private:
  std::string FName, FNetns, FPort, FIP, FMAC;
  bool FOk = false;
  std::vector<int> FPids;
};

// Base fixture: skips without root, fails when the LAN cannot be built.
class TLanTest : public ::testing::Test
{
protected:
  void SetUp() override;
};

// A web server for a host of one test: every given port sends its answer one byte every half second, without end.
inline constexpr const char* TrickleScript = R"(
import socket, sys, threading, time
def trickle(c):
    try:
        c.recv(4096)
        for b in b"HTTP/1.0 200 OK\r\nX-Slow: " + b"a" * 100000:
            c.send(bytes([b]))
            time.sleep(0.5)
    except OSError:
        pass
    c.close()
def serve(port):
    l = socket.socket()
    l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    l.bind(("0.0.0.0", port))
    l.listen(16)
    while True:
        c, _ = l.accept()
        threading.Thread(target=trickle, args=(c,), daemon=True).start()
for p in sys.argv[1:]:
    threading.Thread(target=serve, args=(int(p),), daemon=True).start()
threading.Event().wait()
)";

} // namespace lan

// For tests that do not derive from TLanTest.
#define LAN_REQUIRE()                                  \
  do {                                                 \
    const std::string& LanReason_ = ::lan::EnsureUp(); \
    if (!LanReason_.empty()) {                         \
      if (::lan::Skipped())                            \
        GTEST_SKIP() << LanReason_;                    \
      else                                             \
        FAIL() << LanReason_;                          \
    }                                                  \
  } while (0)
