#pragma once
// The user's own list of address ranges to scan instead of the adapter's subnet, kept as one line
// of text such as "192.168.1.10-192.168.1.50,10.0.0.1-10.0.0.9".

#include "NetUtil.h"

#include <cstdint>
#include <string>
#include <string_view>

class TCustomRange : public TIPAddrPairList
{
public:
  using TIPAddrPairList::TIPAddrPairList;

  // "first-last", each end written as IPToStr does.
  static std::string PairToText(const TIPAddrPair& Pair);
  // Raises Exception with the translated "%s is not a valid range" for anything but two addresses
  // joined by one "-" that form a valid range.
  static TIPAddrPair TextToPair(std::string_view Text);

  // The ranges joined by ","; the empty text for an empty list.
  std::string GetText() const;
  std::string Text() const { return GetText(); }
  // Replaces the list by the ranges of a comma-separated text. On an invalid item it raises, with
  // the ranges before that item already in the list.
  void SetText(std::string_view Text);

  // IPv4 in host byte order; the last 32 bits of an IPv6 address; 0 for anything else.
  static std::uint32_t AddressToNumber(const TIPAddr& Addr);
  // The addresses that the valid ranges cover, both ends included.
  std::uint64_t AddressCount() const;
};
