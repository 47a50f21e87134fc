#pragma once
// Builds BOOTP/DHCP datagrams for tests of the DHCP watcher.

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dhcptest {

struct TPacket
{
  std::uint8_t Op = 1;
  std::uint8_t HType = 1;
  std::uint8_t HLen = 6;
  std::string CIAddr = "0.0.0.0";
  std::array<std::uint8_t, 16> CHAddr{};
  std::array<std::uint8_t, 4> Cookie{0x63, 0x82, 0x53, 0x63};
  std::vector<std::uint8_t> Options;

  std::vector<std::uint8_t> Bytes() const
  {
    std::vector<std::uint8_t> B(236, 0);
    B[0] = Op;
    B[1] = HType;
    B[2] = HLen;
    B[4] = 0x12; // xid
    in_addr A{};
    inet_pton(AF_INET, CIAddr.c_str(), &A);
    std::memcpy(&B[12], &A, 4);
    std::memcpy(&B[28], CHAddr.data(), CHAddr.size());
    B.insert(B.end(), Cookie.begin(), Cookie.end());
    B.insert(B.end(), Options.begin(), Options.end());
    return B;
  }
};

inline std::array<std::uint8_t, 16> CHAddr(std::uint8_t A, std::uint8_t B, std::uint8_t C, std::uint8_t D,
                                           std::uint8_t E, std::uint8_t F)
{
  return {A, B, C, D, E, F};
}

// Option 50 with the address (any length given by Len; 4 is the valid one).
inline std::vector<std::uint8_t> Opt50(const std::string& IP, std::uint8_t Len = 4)
{
  in_addr A{};
  inet_pton(AF_INET, IP.c_str(), &A);
  std::vector<std::uint8_t> O{50, Len};
  const auto* P = reinterpret_cast<const std::uint8_t*>(&A);
  for (std::uint8_t I = 0; I < Len; ++I)
    O.push_back(I < 4 ? P[I] : 0);
  return O;
}

inline std::vector<std::uint8_t> Opt53(std::uint8_t Type)
{
  return {53, 1, Type};
}

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> Parts)
{
  std::vector<std::uint8_t> Out;
  for (const auto& P : Parts)
    Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// A DHCPREQUEST for IP from MAC, as a client in its selecting state sends it.
inline TPacket Request(const std::string& IP, const std::array<std::uint8_t, 16>& MAC)
{
  TPacket P;
  P.CHAddr = MAC;
  P.Options = Cat({Opt53(3), Opt50(IP), {255}});
  return P;
}

} // namespace dhcptest
