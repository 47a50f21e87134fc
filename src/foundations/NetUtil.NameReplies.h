#pragma once
// What a host is called, in the words of the protocols that ask it: the requests of the NetBIOS
// node status, DNS PTR and SNMP sysName queries, the decoders of their replies and of a web page's
// title, and the clean-up of a name from the network. Pure functions on bytes, so they are tested
// with crafted replies and fuzzed; the clients that send and receive them sit in the probe.

#include "NetUtil.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- NetBIOS ----

// NetBIOS node status request (NBSTAT) for the wildcard name "*".
std::array<std::uint8_t, 50> NetBIOSNodeStatusRequest();
// The first unique name with suffix 00 of a node status reply, without the blanks that pad it to
// 15 characters.
bool ParseNetBIOSNodeStatus(std::span<const std::uint8_t> Reply, std::string& Name);

// ---- DNS PTR ----

// "4.3.2.1.in-addr.arpa" or the reversed nibbles under "ip6.arpa"; empty for an untagged value.
std::string ReverseLookupName(const TIPAddr& IP);
// A standard DNS query for the PTR record of Name; false when the name cannot be encoded.
bool BuildPtrQuery(const std::string& Name, std::vector<std::uint8_t>& Query);
// The first PTR answer of a reply to the query with the given transaction ID.
bool ParseDnsPtrReply(std::span<const std::uint8_t> Reply, std::uint16_t Id, std::string& Name);

// ---- SNMP ----

// SNMP v1 GetRequest for sysName.0 with the given community.
std::vector<std::uint8_t> BuildSnmpSysNameRequest(std::int32_t RequestId, std::string_view Community);
// A GetResponse to RequestId with error status 0 and at least one variable; Name is the value of
// sysName.0 as text, empty when the reply does not hold it.
bool ParseSnmpSysNameReply(std::span<const std::uint8_t> Reply, std::int32_t RequestId, std::string& Name);

// ---- Web page ----

// Status codes that show a web server at the port: 200, 301, 302, 303, 307, 401.
bool IsWebServerStatus(long Status);
// The text between the first "<TITLE>" and the first "</TITLE>" (any case), at most 32 bytes of
// it, trimmed; false when either tag is missing.
bool ExtractHtmlTitle(std::string_view Body, std::string& Title);

// ---- Names from the network ----

// The resolver's escapes in a domain name in text form ("\195\132" for a byte, "\." for a
// character) turned back into what they stand for, so UTF-8 names read as UTF-8.
std::string DecodeResolverEscapes(std::string_view Name);
// Control characters at either end dropped and each run of them inside turned into one blank, so
// a name never breaks a line or a field. Blanks stay.
std::string CleanNetworkName(std::string_view Name);
