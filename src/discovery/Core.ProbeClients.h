#pragma once
// The network clients of the probe: the NetBIOS, mDNS and SNMP name queries over UDP, the web
// page over HTTP and the system's reverse look-up. Each gives up within a second once Cancel
// returns true; each starts its out parameter empty.

#include "NetUtil.h"
#include "RTL.Thread.h"

#include <chrono>
#include <cstdint>
#include <string>

// A node status query to UDP 137, collected until a second passes without a datagram (3 s at
// most). Swallows its own exceptions: a failure only means no name.
bool QueryNetBIOSName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel);
// A PTR query for the reverse name to the host's UDP 5353, resolver escapes decoded.
bool QueryMdnsName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel);
// An SNMP v1 get of sysName.0 with the community "public" to UDP 161.
bool QuerySnmpName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel);

// The title of the host's web page: port 80, after a 403 or 404 there ports 8000 and 8080, all
// within Budget. WebPort is set to the port whose status shows a web server (and kept on failure).
bool FetchHttpTitle(const TIPAddr& IP, std::chrono::milliseconds Budget, const TCancel& Cancel, std::string& Title,
                    std::uint16_t& WebPort);
// The system's reverse look-up with the short name, resolver escapes decoded; left (false) as
// soon as Cancel says so, even while the resolver still waits for a name server.
bool QueryReverseName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel);
