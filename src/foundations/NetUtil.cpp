/*
 * Parses, prints and compares IPv4, IPv6 and MAC addresses held as fixed-size value types, and
 * fills the adapter and neighbour lists. Text enters through SplitDelimitedText, which the IPv4
 * and IPv6 parsers share, and leaves through printers that write each family in its usual form.
 * Comparisons never use the stored integers directly: IPv4 goes through ntohl and IPv6 through a
 * big-endian 128-bit number, so numeric order matches written order. MAC routines read the six
 * bytes as one 48-bit number, and zero means that no MAC is known.
 */
#include "NetUtil.h"
#include "RTL.SysUtils.h"

#include <bit>

namespace {

// Every byte up to and including the space counts as blank, control characters too. The unsigned
// cast keeps bytes 0x80 and above from turning negative and counting as blank.
bool IsBlank(char C)
{
  return static_cast<unsigned char>(C) <= ' ';
}

// Hexadecimal digits only, no sign or prefix, at most 64 bits.
bool TryHexToUInt64(std::string_view S, std::uint64_t& Value)
{
  if (S.empty())
    return false;
  std::uint64_t V = 0;
  for (const char C : S) {
    const int DigitValue = HexDigitValue(C);
    if (DigitValue < 0)
      return false;
    const unsigned Digit = unsigned(DigitValue);
    // Checked before the shift, so a digit that would push a set bit out of the top fails. For
    // example, "1" followed by 16 zeros fails on the last digit because V>>60 is then 1. Leading
    // zeros never fail this check.
    if (V >> 60)
      return false;
    V = V << 4 | Digit;
  }
  Value = V;
  return true;
}


std::uint32_t HostV4(const TIPAddr& A)
{
  return ntohl(A.V4);
}

// -1, 0 or 1 for two addresses of the same family.
int CompareSameFamily(const TIPAddr& A, const TIPAddr& B)
{
  if (A.AddrType == atIPv4) {
    const std::uint32_t X = HostV4(A), Y = HostV4(B);
    return X < Y ? -1 : X > Y ? 1 : 0;
  }
  const auto Order = IPv6ToHostOrder(A.V6) <=> IPv6ToHostOrder(B.V6);
  return Order < 0 ? -1 : Order > 0 ? 1 : 0;
}

bool IsKnownFamily(const TIPAddr& A)
{
  return A.AddrType == atIPv4 || A.AddrType == atIPv6;
}

// Builds the group from its two bytes, high byte first, so the result does not depend on host byte
// order the way u6_addr16 would.
std::uint16_t Group(const TIn6_addr& Addr, int I)
{
  return std::uint16_t(Addr.u6_addr8[2 * I] << 8 | Addr.u6_addr8[2 * I + 1]);
}

void SetGroup(TIn6_addr& Addr, int I, std::uint16_t Value)
{
  Addr.u6_addr8[2 * I] = std::uint8_t(Value >> 8);
  Addr.u6_addr8[2 * I + 1] = std::uint8_t(Value);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TIPAddr MakeIPv4(std::uint32_t Addr)
{
  // Value-initialising clears the whole union, so the 12 bytes after V4 are zero. operator== and
  // the hash compare all 16 bytes.
  TIPAddr Result{};
  Result.AddrType = atIPv4;
  Result.V4 = Addr;
  return Result;
}

TIPAddr MakeIPv6(const TIn6_addr& Addr)
{
  TIPAddr Result{};
  Result.AddrType = atIPv6;
  Result.V6 = Addr;
  return Result;
}

TIPAddrPair MakeIPAddrPair(const TIPAddr& First, const TIPAddr& Last)
{
  TIPAddrPair Result{};
  Result.First = First;
  Result.Last = Last;
  return Result;
}

// Folds bytes 0 to 7 into Hi and 8 to 15 into Lo, one byte at a time, so the result is the same on
// any host. For example, ::1 gives Hi 0 and Lo 1.
TUInt128 IPv6ToHostOrder(const TIn6_addr& Addr)
{
  TUInt128 Result{0, 0};
  for (int I = 0; I < 8; ++I)
    Result.Hi = Result.Hi << 8 | Addr.u6_addr8[I];
  for (int I = 8; I < 16; ++I)
    Result.Lo = Result.Lo << 8 | Addr.u6_addr8[I];
  return Result;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> SplitDelimitedText(std::string_view S, char Delimiter, bool StrictDelimiter)
{
  // Shadows the file-level IsBlank. In strict mode nothing is blank, so the skip loops below do
  // nothing and blanks stay inside parts.
  const auto IsBlank = [StrictDelimiter](char C) { return !StrictDelimiter && ::IsBlank(C); };
  std::vector<std::string> Parts;
  const std::size_t Len = S.size();
  std::size_t I = 0;
  bool NotFirst = false;
  while (I < Len) {
    // The first pass must not consume a delimiter. Then a leading delimiter yields an empty first
    // part, so ",a" gives "" and "a".
    if (NotFirst && S[I] == Delimiter)
      ++I;
    while (I < Len && IsBlank(S[I]))
      ++I;
    if (I < Len) {
      if (S[I] == '"') {
        std::string Part;
        std::size_t J = I + 1;
        while (J < Len) {
          if (S[J] == '"') {
            // A doubled quote inside a quoted part is one literal quote. For example, "a""b" gives
            // a"b.
            if (J + 1 < Len && S[J + 1] == '"') {
              Part += '"';
              J += 2;
              continue;
            }
            break;
          }
          Part += S[J++];
        }
        Parts.push_back(std::move(Part));
        I = J + 1; // past the closing quote (or the end)
      } else {
        std::size_t J = I;
        while (J < Len && !IsBlank(S[J]) && S[J] != Delimiter)
          ++J;
        // An empty substring is pushed when a delimiter follows at once. For example, "a,,b" gives
        // "a", "" and "b".
        Parts.emplace_back(S.substr(I, J - I));
        I = J;
      }
    } else if (NotFirst) {
      // Text ends right after a consumed delimiter. For example, "a," gives "a" and "".
      Parts.emplace_back();
    }
    while (I < Len && IsBlank(S[I]))
      ++I;
    NotFirst = true;
  }
  return Parts;
}

bool TryStrToIPv4(std::string_view S, std::uint32_t& Addr)
{
  const auto Parts = SplitDelimitedText(S, '.');
  // Fewer than four parts fails. Extra parts are not read.
  if (Parts.size() < 4)
    return false;
  std::uint8_t Bytes[4];
  for (int I = 0; I < 4; ++I) {
    std::int32_t Value;
    if (!TryStrToInt(Parts[std::size_t(I)], Value) || Value < 0 || Value > 255)
      return false;
    Bytes[I] = std::uint8_t(Value);
  }
  std::memcpy(&Addr, Bytes, 4);
  return true;
}

std::uint32_t StrToIPv4(std::string_view S)
{
  std::uint32_t Addr;
  return TryStrToIPv4(S, Addr) ? Addr : 0;
}

bool TryStrToIPv6(std::string_view S, TIn6_addr& Addr)
{
  // Cleared first, so every group that no part sets, including the ones a "::" skips, is zero.
  Addr = TIn6_addr{};
  const auto Parts = SplitDelimitedText(S, ':');
  if (Parts.empty() || Parts.size() > 8)
    return false; // incorrect number of groups
  const int Count = int(Parts.size());
  int Front = 0;
  // Fills from the front until the first empty part. For example, "2001:db8::1" splits into
  // "2001", "db8", "" and "1", and Front stops at 2.
  for (; Front < Count && !Parts[std::size_t(Front)].empty(); ++Front) {
    std::uint64_t Value;
    if (!TryHexToUInt64(Parts[std::size_t(Front)], Value))
      return false;
    SetGroup(Addr, Front, std::uint16_t(Value));
  }
  if (Front < Count) {
    int Slot = 7;
    // Fills from slot 7 backwards until an empty part or Front. In the example above only "1" is
    // read, into group 7, so the address is 2001:db8:0:0:0:0:0:1.
    for (int I = Count - 1; I > Front && !Parts[std::size_t(I)].empty(); --I, --Slot) {
      std::uint64_t Value;
      if (!TryHexToUInt64(Parts[std::size_t(I)], Value))
        return false;
      SetGroup(Addr, Slot, std::uint16_t(Value));
    }
  }
  return true;
}

TIn6_addr StrToIPv6(std::string_view S)
{
  TIn6_addr Addr;
  return TryStrToIPv6(S, Addr) ? Addr : TIn6_addr{};
}

TIPAddr StrToIP(std::string_view S)
{
  // The colon test comes first, so any text with a colon takes the IPv6 path, even if it also has
  // dots.
  if (S.find(':') != std::string_view::npos)
    return MakeIPv6(StrToIPv6(S));
  if (S.find('.') != std::string_view::npos)
    return MakeIPv4(StrToIPv4(S));
  throw EConvertError("Unrecoginised IP address format (" + std::string(S) + ")");
}

// ---------------------------------------------------------------------------------------------

std::string IPv4ToStr(std::uint32_t Addr)
{
  std::uint8_t B[4];
  std::memcpy(B, &Addr, 4);
  std::string Result;
  Result.reserve(15);
  for (int I = 0; I < 4; ++I) {
    if (I)
      Result += '.';
    Result += std::to_string(B[I]);
  }
  return Result;
}

std::string IPv6ToStr(const TIn6_addr& Addr)
{
  std::uint16_t Groups[8];
  for (int I = 0; I < 8; ++I)
    Groups[I] = Group(Addr, I);
  int RunStart = -1, RunLength = 0;
  // Only a strictly longer run replaces the best one, so the leftmost wins a tie. Runs that start
  // inside a longer run are shorter and never replace it.
  for (int Start = 0; Start < 8; ++Start) {
    int Length = 0;
    while (Start + Length < 8 && Groups[Start + Length] == 0)
      ++Length;
    if (Length > RunLength) {
      RunStart = Start;
      RunLength = Length;
    }
  }
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Result;
  Result.reserve(39);
  for (int I = 0; I < 8;) {
    // A run at the start writes "::". Elsewhere the preceding group has already written its ':',
    // so one more makes "::". For example, 2001:db8:0:0:1:0:0:1 prints as 2001:db8::1:0:0:1.
    if (I == RunStart) {
      Result += I == 0 ? "::" : ":";
      I += RunLength;
      continue;
    }
    const std::uint16_t G = Groups[I];
    bool Started = false;
    // Leading zero nibbles are skipped, but the last nibble is always written, so a zero group
    // prints as "0".
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      const unsigned Nibble = (G >> Shift) & 0xF;
      if (Nibble || Started || Shift == 0) {
        Result += Digits[Nibble];
        Started = true;
      }
    }
    // No colon after group 7. A run reaching the end leaves the text ending in "::", as in fe80::.
    if (I < 7)
      Result += ':';
    ++I;
  }
  return Result;
}

std::string IPToStr(const TIPAddr& Addr)
{
  switch (Addr.AddrType) {
  case atIPv4:
    return IPv4ToStr(Addr.V4);
  case atIPv6:
    return IPv6ToStr(Addr.V6);
  }
  return {};
}

std::string IPToHostStr(const TIPAddr& Addr)
{
  switch (Addr.AddrType) {
  case atIPv4:
    return IPv4ToStr(Addr.V4);
  case atIPv6:
    return '[' + IPv6ToStr(Addr.V6) + ']';
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

bool IsEmptyIP(const TIPAddr& Addr)
{
  switch (Addr.AddrType) {
  case atIPv4:
    return Addr.V4 == 0;
  case atIPv6:
    return Addr.V6.u6_addr64[0] == 0 && Addr.V6.u6_addr64[1] == 0;
  }
  return false;
}

bool IPEqual(const TIPAddr& A, const TIPAddr& B)
{
  // An address of unknown family is never equal to anything, not even to itself.
  return IsKnownFamily(A) && A.AddrType == B.AddrType && CompareSameFamily(A, B) == 0;
}

bool IPLess(const TIPAddr& A, const TIPAddr& B)
{
  if (!IsKnownFamily(A) || !IsKnownFamily(B))
    return false;
  if (A.AddrType != B.AddrType)
    return A.AddrType == atIPv4;
  return CompareSameFamily(A, B) < 0;
}

bool IPInRange(const TIPAddr& Addr, const TIPAddr& Low, const TIPAddr& High)
{
  // All three must share one known family. Both ends are inclusive, and Low above High matches
  // nothing.
  if (!IsKnownFamily(Addr) || Addr.AddrType != Low.AddrType || Addr.AddrType != High.AddrType)
    return false;
  return CompareSameFamily(Low, Addr) <= 0 && CompareSameFamily(Addr, High) <= 0;
}

bool IsBroadcastIP(const TIPAddr& Addr)
{
  switch (Addr.AddrType) {
  case atIPv4:
    return (HostV4(Addr) & 0xFF) == 0xFF;
  case atIPv6:
    return Addr.V6.u6_addr8[0] == 0xFF && Addr.V6.u6_addr8[1] == 0x02 && Addr.V6.u6_addr8[15] == 0x01;
  }
  return false;
}

bool IsNetworkIP(const TIPAddr& Addr)
{
  switch (Addr.AddrType) {
  case atIPv4:
    return (HostV4(Addr) & 0xFF) == 0;
  case atIPv6:
    return Addr.V6.u6_addr64[1] == 0;
  }
  return false;
}

bool IsPrivateIP(const TIPAddr& Addr)
{
  // Built once, on the first call: the three IPv4 private blocks and the IPv6 unique-local block.
  // htonl is needed because MakeIPv4 takes network order.
  static const TIPAddr Ranges[][2] = {
    {MakeIPv4(htonl(0x0A000000)), MakeIPv4(htonl(0x0AFFFFFF))},
    {MakeIPv4(htonl(0xAC100000)), MakeIPv4(htonl(0xAC1FFFFF))},
    {MakeIPv4(htonl(0xC0A80000)), MakeIPv4(htonl(0xC0A8FFFF))},
    {StrToIP("fc00::"), StrToIP("fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")},
  };
  for (const auto& R : Ranges)
    if (IPInRange(Addr, R[0], R[1]))
      return true;
  return false;
}

bool IsValidIPAddrPair(const TIPAddrPair& Pair)
{
  if (IsEmptyIP(Pair.First) || IsEmptyIP(Pair.Last))
    return false;
  // First must not sort after Last. Because IPLess puts IPv4 first, a pair with an IPv4 First and
  // an IPv6 Last also passes.
  return IPLess(Pair.First, Pair.Last) || IPEqual(Pair.First, Pair.Last);
}

bool SubnetRange(std::uint32_t Addr, std::uint32_t Mask, std::uint32_t& First, std::uint32_t& Last)
{
  // A zero Mask is rejected, so Bits is at least 1 and the shift below is at most 31.
  if (Addr == 0 || Mask == 0)
    return false;
  const int Bits = std::popcount(Mask);
  const std::uint32_t HostFirst = ntohl(Addr & Mask);
  const std::uint32_t Span = std::uint32_t((std::uint64_t(1) << (32 - Bits)) - 1);
  First = Addr & Mask;
  Last = htonl(HostFirst + Span);
  return true;
}

// ---------------------------------------------------------------------------------------------

std::string MACToStr(const THWAddr& MAC, char Separator)
{
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(17);
  for (std::size_t I = 0; I < 6; ++I) {
    // The high nibble comes first. For example, byte 0x1A gives "1A".
    Result += Digits[MAC.Bytes[I] >> 4];
    Result += Digits[MAC.Bytes[I] & 0xF];
    if (I < 5 && Separator != '\0')
      Result += Separator;
  }
  return Result;
}

std::string MACToHex(const THWAddr& MAC)
{
  return MACToStr(MAC, '\0');
}

namespace {

// Drops every "-", "." and ":"; exactly twelve characters must be left, read in pairs as the six
// bytes. A pair that is not hexadecimal gives 0 for its byte, or nothing at all when Strict. Stops
// at the thirteenth character, so a long text costs no more than a short one.
std::optional<THWAddr> TextToMAC(std::string_view S, bool Strict)
{
  char Digits[12];
  std::size_t Count = 0;
  for (const char C : S) {
    if (C == '-' || C == '.' || C == ':')
      continue;
    // Checked before the store, so at most 12 characters are ever written to Digits.
    if (Count == 12)
      return std::nullopt;
    Digits[Count++] = C;
  }
  if (Count != 12)
    return std::nullopt;
  THWAddr Result = ZeroMAC;
  for (std::size_t I = 0; I < 6; ++I) {
    const int Hi = HexDigitValue(Digits[2 * I]), Lo = HexDigitValue(Digits[2 * I + 1]);
    if ((Hi < 0 || Lo < 0) && Strict)
      return std::nullopt;
    // In lenient mode a pair such as "G1" gives byte 0, and the other bytes are still read.
    Result.Bytes[I] = Hi < 0 || Lo < 0 ? 0 : std::uint8_t(Hi << 4 | Lo);
  }
  return Result;
}

} // namespace

THWAddr StrToMAC(std::string_view S)
{
  return TextToMAC(S, false).value_or(ZeroMAC);
}

std::optional<THWAddr> ParseMAC(std::string_view S)
{
  return TextToMAC(S, true);
}

bool TryStrToMAC(std::string_view S, THWAddr& MAC)
{
  MAC = StrToMAC(S);
  // Text that spells the zero MAC parses but reports false, because zero means that no MAC is
  // known.
  return !IsZeroMAC(MAC);
}

bool IsMAC(std::string_view S)
{
  return !IsZeroMAC(StrToMAC(S));
}

std::uint64_t MACToUInt64(const THWAddr& MAC)
{
  std::uint64_t Result = 0;
  // Byte 0 ends up most significant, so numeric order equals byte-by-byte order. The comparisons
  // below rely on this.
  for (const std::uint8_t B : MAC.Bytes)
    Result = Result << 8 | B;
  return Result;
}

bool IsZeroMAC(const THWAddr& MAC)
{
  return MACToUInt64(MAC) == 0;
}

bool MACEqual(const THWAddr& A, const THWAddr& B)
{
  return MACToUInt64(A) == MACToUInt64(B);
}

bool MACGreater(const THWAddr& A, const THWAddr& B)
{
  return MACToUInt64(A) > MACToUInt64(B);
}

bool MACLess(const THWAddr& A, const THWAddr& B)
{
  return MACToUInt64(A) < MACToUInt64(B);
}

int CompareMAC(const THWAddr& A, const THWAddr& B)
{
  const std::uint64_t X = MACToUInt64(A), Y = MACToUInt64(B);
  return X > Y ? 1 : X < Y ? -1 : 0;
}

std::uint8_t GetMACByte(const THWAddr& MAC, int Index)
{
  return Index >= 0 && Index < 6 ? MAC.Bytes[std::size_t(Index)] : 0;
}

void SetMACByte(THWAddr& MAC, int Index, std::uint8_t Value)
{
  if (Index >= 0 && Index < 6)
    MAC.Bytes[std::size_t(Index)] = Value;
}

// ---------------------------------------------------------------------------------------------
// Adapters and neighbour table

std::string TIfItem::DisplayName() const
{
  return Description.empty() ? AdapterName : Description;
}

TIfItem& TIfList::FindOrAdd(const std::string& AdapterName)
{
  // Linear search by exact name. Items are held by unique_ptr, so references to existing items
  // survive when the vector grows.
  for (const std::unique_ptr<TIfItem>& Item : FItems)
    if (Item->AdapterName == AdapterName)
      return *Item;
  FItems.push_back(std::make_unique<TIfItem>());
  FItems.back()->AdapterName = AdapterName;
  return *FItems.back();
}

void TPhysMap::AddItem(const TIPAddr& IP, const THWAddr& PhysAddr, std::uint32_t IfIndex)
{
  if (IsEmptyIP(IP) || IsZeroMAC(PhysAddr))
    return;
  auto Item = std::make_unique<TPhysMapItem>();
  Item->IP = IP;
  Item->PhysAddr = PhysAddr;
  Item->IfIndex = IfIndex;
  // No duplicate check: the same IP added twice appears twice.
  FItems.push_back(std::move(Item));
}
