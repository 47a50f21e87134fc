/*
 * Unit tests of the address helpers: splitting delimited text, reading and printing IPv4, IPv6 and
 * MAC addresses, ordering and classifying them, subnet ranges, address lists and hashes, and the
 * adapter list and neighbour table. IPv4 values are 32-bit numbers in network byte order, which
 * V4Bytes and V4 rely on when turning them into bytes or building them from octets. The adapter
 * tests drive the base classes directly, one through a subclass that supplies its own rows, and
 * only the last test reads the running system, so it checks rules each row must keep rather than
 * fixed values.
 */
#include "NetUtil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

std::array<std::uint8_t, 4> V4Bytes(std::uint32_t Addr)
{
  std::array<std::uint8_t, 4> B;
  std::memcpy(B.data(), &Addr, 4);
  return B;
}

TIPAddr V4(std::uint8_t A, std::uint8_t B, std::uint8_t C, std::uint8_t D)
{
  // Packs the octets into a host-order number and converts it with htonl, so the result equals
  // what StrToIP reads from the dotted text.
  return MakeIPv4(htonl(std::uint32_t(A) << 24 | std::uint32_t(B) << 16 | std::uint32_t(C) << 8 | D));
}

TIPAddr IP(const char* S)
{
  return StrToIP(S);
}

THWAddr MAC(std::uint8_t A, std::uint8_t B, std::uint8_t C, std::uint8_t D, std::uint8_t E, std::uint8_t F)
{
  return THWAddr{{A, B, C, D, E, F}};
}

} // namespace

TEST(NetUtil, SplitDelimitedText)
{
  using V = std::vector<std::string>;
  struct Case
  {
    const char* Text;
    char Delimiter;
    V Parts;
  };
  const Case Cases[] = {
    {"::", ':', {"", "", ""}},
    {"fe80::1", ':', {"fe80", "", "1"}},
    {"1..2", '.', {"1", "", "2"}},
    {"", '.', {}},
    {"  \t ", '.', {}},
    {".1", '.', {"", "1"}},
    {"1.", '.', {"1", ""}},
    {" 1 . 2 ", '.', {"1", "2"}},
    {"1 2.3", '.', {"1", "2", "3"}},
    {"\"a.b\".c", '.', {"a.b", "c"}},
    {"\"a\"\"b\".c", '.', {"a\"b", "c"}},
    {"\"abc", '.', {"abc"}},
  };
  // Outside strict mode blanks around parts are dropped and a blank also separates parts,
  // blank-only text gives no parts, a quoted part may hold the delimiter with a doubled quote for
  // one quote, and an unclosed quote runs to the end.
  for (const Case& C : Cases)
    EXPECT_EQ(SplitDelimitedText(C.Text, C.Delimiter), C.Parts) << '[' << C.Text << ']';

  // Strict: only the delimiter separates.
  const Case StrictCases[] = {
    {"a - b, c", ',', {"a - b", " c"}},
    {"a,,b", ',', {"a", "", "b"}},
    {",a", ',', {"", "a"}},
    {"a,", ',', {"a", ""}},
    {"\"a,\"\"b\",c", ',', {"a,\"b", "c"}},
    {" ", ',', {" "}},
  };
  // In strict mode blanks stay as text, so a lone blank is one part, and empty parts still appear
  // between, before and after delimiters.
  for (const Case& C : StrictCases)
    EXPECT_EQ(SplitDelimitedText(C.Text, C.Delimiter, true), C.Parts) << '[' << C.Text << ']';
}

TEST(NetUtil, StrToIPv4)
{
  struct Case
  {
    const char* Text;
    bool Ok;
    std::array<std::uint8_t, 4> Bytes;
  };
  const Case Cases[] = {
    {"192.168.1.1", true, {0xC0, 0xA8, 0x01, 0x01}},
    {"  192.168.1.1  ", true, {0xC0, 0xA8, 0x01, 0x01}},
    {"1.2.3.4.5", true, {1, 2, 3, 4}},
    {"0x0A.0.0.1", true, {10, 0, 0, 1}},
    {"$0A.0.0.1", true, {10, 0, 0, 1}},
    {"255.255.255.255", true, {255, 255, 255, 255}},
    {"1.2.3", false, {}},
    {"1..2.3", false, {}},
    {"256.1.1.1", false, {}},
    {"-1.2.3.4", false, {}},
    {"a.b.c.d", false, {}},
    {"", false, {}},
    {"1.2.3.", false, {}},
    {"::1", false, {}},
  };
  // Surrounding blanks and parts after the fourth are ignored and 0x or $ mark a hexadecimal part;
  // fewer than four parts, an empty part, a value above 255, a sign or a letter fail.
  for (const Case& C : Cases) {
    // The sentinel shows that a success writes the output; after a failure only StrToIPv4 is
    // checked, and it must give zero.
    std::uint32_t Addr = 0xDEADBEEF;
    EXPECT_EQ(TryStrToIPv4(C.Text, Addr), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V4Bytes(Addr), C.Bytes) << C.Text;
    }
    const std::array<std::uint8_t, 4> Expected = C.Ok ? C.Bytes : std::array<std::uint8_t, 4>{};
    EXPECT_EQ(V4Bytes(StrToIPv4(C.Text)), Expected) << C.Text;
  }
}

TEST(NetUtil, StrToIPv6)
{
  struct Case
  {
    const char* Text;
    bool Ok;
    const char* Printed; // the address it reads as
  };
  const Case Cases[] = {
    {"::", true, "::"},
    {"::1", true, "::1"},
    {"fe80::", true, "fe80::"},
    {"fe80::1", true, "fe80::1"},
    {"1:2:3:4:5:6:7:8", true, "1:2:3:4:5:6:7:8"},
    {"1:2", true, "1:2::"},
    {"1::2::3", true, "1::3"},
    {"12345::", true, "2345::"},
    {"FE80::ABCD", true, "fe80::abcd"},
    {" fe80 :: 1 ", true, "fe80::1"},
    {"1:2:3:4:5:6:7:8:9", false, nullptr},
    {"::ffff:1.2.3.4", false, nullptr},
    {"fe80::1%eth0", false, nullptr},
    {"", false, nullptr},
    {"   ", false, nullptr},
    {"g::", false, nullptr},
    {"::-1", false, nullptr},
    {"11112222333344445::", false, nullptr},
  };
  // Reading is lenient: blanks are skipped, a short list is filled with zero groups, a second ::
  // loses the groups between (1::2::3 reads as 1::3), and a group of five digits keeps its last
  // four though 17 digits fail; failures make StrToIPv6 give all zeros.
  for (const Case& C : Cases) {
    TIn6_addr Addr;
    EXPECT_EQ(TryStrToIPv6(C.Text, Addr), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(IPv6ToStr(Addr), C.Printed) << C.Text;
    } else {
      EXPECT_EQ(IPv6ToStr(StrToIPv6(C.Text)), "::") << C.Text;
    }
  }
}

TEST(NetUtil, IPv6ToStrCompressesLeftmostLongestRun)
{
  struct Case
  {
    std::array<std::uint16_t, 8> Groups;
    const char* Text;
  };
  // The longest run of zero groups becomes ::, even a single zero group, the leftmost run wins a
  // tie, and hex digits print in lower case; in 1:0:0:2:0:0:0:3 the run of three wins.
  const Case Cases[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
    {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
    {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
    {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
    {{1, 0, 2, 3, 4, 5, 6, 7}, "1::2:3:4:5:6:7"},
    {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
    {{0xABCD, 0xEF01, 1, 2, 3, 4, 5, 6}, "abcd:ef01:1:2:3:4:5:6"},
  };
  for (const Case& C : Cases) {
    TIn6_addr Addr{};
    for (int I = 0; I < 8; ++I) {
      // Each group goes high byte first into the 16-byte array, the order IPv6ToStr reads it in.
      Addr.u6_addr8[2 * I] = std::uint8_t(C.Groups[std::size_t(I)] >> 8);
      Addr.u6_addr8[2 * I + 1] = std::uint8_t(C.Groups[std::size_t(I)]);
    }
    EXPECT_EQ(IPv6ToStr(Addr), C.Text);
  }
}

TEST(NetUtil, StrToIPChoosesFamilyByDelimiter)
{
  // Text with neither a dot nor a colon gets no family, so StrToIP throws EConvertError with the
  // message quoted below.
  try {
    StrToIP("localhost");
    FAIL() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "Unrecoginised IP address format (localhost)");
  }
  // A dotted text that fails still yields an IPv4 address, empty and equal to a default TIPAddr; a
  // bad colon text also yields an empty address.
  const TIPAddr Malformed = StrToIP("1.2.3");
  EXPECT_EQ(Malformed.AddrType, atIPv4);
  EXPECT_TRUE(IsEmptyIP(Malformed));
  EXPECT_EQ(Malformed, TIPAddr{});

  const TIPAddr V6 = StrToIP("fe80::1");
  EXPECT_EQ(V6.AddrType, atIPv6);
  EXPECT_EQ(IPToStr(V6), "fe80::1");
  // Only IPv6 addresses are bracketed when used as a host.
  EXPECT_EQ(IPToHostStr(V6), "[fe80::1]");
  EXPECT_EQ(IPToHostStr(IP("10.0.0.1")), "10.0.0.1");
  EXPECT_EQ(IPToStr(IP("192.168.1.10")), "192.168.1.10");
  EXPECT_EQ(IP("192.168.1.10"), V4(192, 168, 1, 10));
  EXPECT_TRUE(IsEmptyIP(StrToIP("1:2:3:4:5:6:7:8:9")));
}

TEST(NetUtil, UnknownTagHoldsNoAddress)
{
  TIPAddr Bad = IP("10.0.0.1");
  // An AddrType outside the known values makes each function treat the address as holding nothing:
  // empty text, no equality even with itself, no order, range or class, yet not empty either.
  Bad.AddrType = TAddrType(7);
  EXPECT_EQ(IPToStr(Bad), "");
  EXPECT_EQ(IPToHostStr(Bad), "");
  EXPECT_FALSE(IsEmptyIP(Bad));
  EXPECT_FALSE(IPEqual(Bad, Bad));
  EXPECT_FALSE(IPLess(Bad, IP("10.0.0.2")));
  EXPECT_FALSE(IPLess(IP("10.0.0.0"), Bad));
  EXPECT_FALSE(IPInRange(Bad, Bad, Bad));
  EXPECT_FALSE(IsBroadcastIP(Bad));
  EXPECT_FALSE(IsNetworkIP(Bad));
  EXPECT_FALSE(IsPrivateIP(Bad));
}

TEST(NetUtil, Comparisons)
{
  // Every IPv4 address sorts before every IPv6 one; within a family the numeric value decides.
  EXPECT_TRUE(IPLess(IP("10.0.0.1"), IP("::1")));
  EXPECT_FALSE(IPLess(IP("::1"), IP("10.0.0.1")));
  EXPECT_TRUE(IPLess(IP("9.255.255.255"), IP("10.0.0.0"))); // host order, not memory order
  EXPECT_TRUE(IPLess(IP("1.0.0.2"), IP("2.0.0.1")));
  EXPECT_TRUE(IPLess(IP("::ffff"), IP("1::")));
  EXPECT_TRUE(IPLess(IP("fe80::1"), IP("fe80::1:0")));
  EXPECT_FALSE(IPLess(IP("10.0.0.1"), IP("10.0.0.1")));

  // The range includes both ends and is false when the address and the ends differ in family.
  EXPECT_TRUE(IPInRange(IP("10.0.0.5"), IP("10.0.0.1"), IP("10.0.0.5")));
  EXPECT_FALSE(IPInRange(IP("10.0.0.6"), IP("10.0.0.1"), IP("10.0.0.5")));
  EXPECT_FALSE(IPInRange(IP("10.0.0.5"), IP("10.0.0.1"), IP("::1")));
  EXPECT_FALSE(IPInRange(IP("::5"), IP("::1"), IP("10.0.0.1")));

  // A pair is valid when first is not above last in the IPLess order, so IPv4 to IPv6 passes and
  // the reverse fails, and when the first address is not empty.
  EXPECT_TRUE(IsValidIPAddrPair(MakeIPAddrPair(IP("10.0.0.1"), IP("::1"))));
  EXPECT_FALSE(IsValidIPAddrPair(MakeIPAddrPair(IP("::1"), IP("10.0.0.1"))));
  EXPECT_TRUE(IsValidIPAddrPair(MakeIPAddrPair(IP("10.0.0.1"), IP("10.0.0.1"))));
  EXPECT_FALSE(IsValidIPAddrPair(MakeIPAddrPair(IP("10.0.0.2"), IP("10.0.0.1"))));
  EXPECT_FALSE(IsValidIPAddrPair(MakeIPAddrPair(IP("0.0.0.0"), IP("10.0.0.1"))));
  EXPECT_FALSE(IsValidIPAddrPair(MakeIPAddrPair(IP("::"), IP("::1"))));

  // Equality compares the address value, not its text, and never holds across families.
  EXPECT_TRUE(IPEqual(IP("fe80::1"), IP("FE80:0::1")));
  EXPECT_FALSE(IPEqual(IP("0.0.0.0"), IP("::")));
}

TEST(NetUtil, AddressClasses)
{
  struct Case
  {
    const char* Text;
    bool Private, Broadcast, Network;
  };
  const Case Cases[] = {
    {"172.31.255.255", true, true, false},
    {"172.32.0.1", false, false, false},
    {"172.16.0.0", true, false, true},
    {"11.0.0.1", false, false, false},
    {"10.0.0.255", true, true, false},
    {"10.0.0.0", true, false, true},
    {"192.168.255.1", true, false, false},
    {"fc00::", true, false, true},
    {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, false, false},
    {"fe00::1", false, false, false},
    {"ff02::1", false, true, false},
    {"ff02:1:2:3:4:5:6:7701", false, true, false},
    {"ff02::2", false, false, false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(IsPrivateIP(IP(C.Text)), C.Private) << C.Text;
    EXPECT_EQ(IsBroadcastIP(IP(C.Text)), C.Broadcast) << C.Text;
    EXPECT_EQ(IsNetworkIP(IP(C.Text)), C.Network) << C.Text;
  }
}

TEST(NetUtil, SubnetRange)
{
  std::uint32_t First = 1, Last = 2;
  ASSERT_TRUE(SubnetRange(IP("192.168.1.10").V4, IP("255.255.255.0").V4, First, Last));
  EXPECT_EQ(IPv4ToStr(First), "192.168.1.0");
  EXPECT_EQ(IPv4ToStr(Last), "192.168.1.255");
  ASSERT_TRUE(SubnetRange(IP("10.1.2.3").V4, IP("255.255.252.0").V4, First, Last));
  EXPECT_EQ(IPv4ToStr(First), "10.1.0.0");
  EXPECT_EQ(IPv4ToStr(Last), "10.1.3.255");
  ASSERT_TRUE(SubnetRange(IP("192.168.1.10").V4, IP("255.255.255.255").V4, First, Last));
  EXPECT_EQ(IPv4ToStr(First), "192.168.1.10");
  EXPECT_EQ(IPv4ToStr(Last), "192.168.1.10");
  First = 1;
  Last = 2;
  // A zero address or a zero mask fails and leaves First and Last untouched, which the 1 and 2
  // sentinels show.
  EXPECT_FALSE(SubnetRange(0, IP("255.255.255.0").V4, First, Last));
  EXPECT_FALSE(SubnetRange(IP("192.168.1.10").V4, 0, First, Last));
  EXPECT_EQ(First, 1u);
  EXPECT_EQ(Last, 2u);
}

TEST(NetUtil, MACText)
{
  const THWAddr M = MAC(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E);
  EXPECT_EQ(MACToStr(M, '-'), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(MACToStr(M, ':'), "00:1A:2B:3C:4D:5E");
  // A zero separator gives the twelve digits alone, the same as MACToHex; digits print in upper
  // case.
  EXPECT_EQ(MACToStr(M, '\0'), "001A2B3C4D5E");
  EXPECT_EQ(MACToHex(M), "001A2B3C4D5E");

  // Value: what StrToMAC gives; Strict: what ParseMAC gives (nothing for text that is no MAC).
  const std::optional<THWAddr> None;
  struct Case
  {
    std::string_view Text;
    THWAddr Value;
    std::optional<THWAddr> Strict;
  };
  const Case Cases[] = {
    {"00:1a:2b:3c:4d:5e", M, M},
    {"001A.2B3C.4D5E", M, M},
    {"00-1A-2B-3C-4D-5E", M, M},
    {"001a2b3c4d5e", M, M},
    {"0:0:1A-2B.3C4D5E:", M, M},
    {"00 1A 2B 3C 4D 5E", ZeroMAC, None},
    {"00:1A:2B:3C:4D", ZeroMAC, None},
    {"00:1A:2B:3C:4D:5E:6F", ZeroMAC, None},
    {"001A2B3C4D5G", MAC(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x00), None},
    {"+1:1A:2B:3C:4D:5E", MAC(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E), None},
    {"0x1A2B3C4D5E", MAC(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E), None},
    {"00:1A:2B:3C:4D:\xC3\xA9", MAC(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x00), None},
    {std::string_view("00:1A:2B:3C:4D:5\0", 17), MAC(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x00), None},
    {"ff:ff:ff:ff:ff:ff", BroadcastMAC, BroadcastMAC},
    {"00:00:00:00:00:00", ZeroMAC, ZeroMAC},
    {"::::", ZeroMAC, None},
    {"", ZeroMAC, None},
  };
  // ParseMAC takes exactly twelve hex digits with ':', '-' or '.' anywhere between them; blanks, a
  // wrong digit count, a non-hex character or a zero byte make it give nothing, while StrToMAC
  // still returns ZeroMAC or a partly read address, as each row states.
  for (const Case& C : Cases) {
    EXPECT_EQ(StrToMAC(C.Text), C.Value) << C.Text;
    EXPECT_EQ(ParseMAC(C.Text), C.Strict) << C.Text;
  }
  // A long text is refused at its thirteenth digit, whatever follows.
  EXPECT_EQ(ParseMAC(std::string(1 << 20, 'A')), None);
  EXPECT_EQ(ParseMAC(std::string(1 << 20, ':')), None);

  THWAddr Out = BroadcastMAC;
  // TryStrToMAC fails for the all-zero address yet still writes it to Out, replacing the broadcast
  // value.
  EXPECT_FALSE(TryStrToMAC("00:00:00:00:00:00", Out));
  EXPECT_EQ(Out, ZeroMAC);
  EXPECT_TRUE(TryStrToMAC("00:1a:2b:3c:4d:5e", Out));
  EXPECT_EQ(Out, M);
  EXPECT_TRUE(IsMAC("00:1a:2b:3c:4d:5e"));
  EXPECT_FALSE(IsMAC("00:1a:2b"));
}

TEST(NetUtil, MACOrderAndBytes)
{
  const THWAddr Low = MAC(0, 0, 0, 0, 0, 1), High = MAC(1, 0, 0, 0, 0, 0);
  // Comparison runs from the first byte, so a one in the first byte outweighs a one in the last.
  EXPECT_EQ(CompareMAC(Low, High), -1);
  EXPECT_EQ(CompareMAC(High, Low), 1);
  EXPECT_EQ(CompareMAC(Low, Low), 0);
  EXPECT_TRUE(MACLess(Low, High));
  EXPECT_TRUE(MACGreater(High, Low));
  EXPECT_TRUE(MACEqual(High, High));
  // The six bytes form a 48-bit number, first byte highest.
  EXPECT_EQ(MACToUInt64(MAC(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)), 0x001A2B3C4D5EULL);
  EXPECT_EQ(MACToUInt64(BroadcastMAC), 0xFFFFFFFFFFFFULL);
  EXPECT_TRUE(IsZeroMAC(ZeroMAC));
  EXPECT_FALSE(IsZeroMAC(Low));

  THWAddr M = ZeroMAC;
  SetMACByte(M, 0, 0xAB);
  SetMACByte(M, 5, 0xCD);
  // Indexes outside 0 to 5 are ignored by SetMACByte and read as 0 by GetMACByte.
  SetMACByte(M, 6, 0xEE);
  SetMACByte(M, -1, 0xEE);
  EXPECT_EQ(M, MAC(0xAB, 0, 0, 0, 0, 0xCD));
  EXPECT_EQ(GetMACByte(M, 0), 0xAB);
  EXPECT_EQ(GetMACByte(M, 5), 0xCD);
  EXPECT_EQ(GetMACByte(M, 6), 0);
}

TEST(NetUtil, ListsAndHashesCompareWholeValues)
{
  TIPAddrList List;
  List.Add(IP("10.0.0.1"));
  List.Add(IP("fe80::1"));
  List.Insert(0, IP("10.0.0.2"));
  EXPECT_EQ(List.Count(), 3u);
  EXPECT_EQ(List.IndexOf(IP("FE80:0:0::1")), 2);
  EXPECT_TRUE(List.Contains(IP("10.0.0.1")));
  EXPECT_FALSE(List.Contains(IP("::")));
  List.Delete(0);
  EXPECT_EQ(List.IndexOf(IP("10.0.0.2")), -1);

  TIPAddrPairList Pairs;
  Pairs.Add(MakeIPAddrPair(IP("10.0.0.1"), IP("10.0.0.9")));
  EXPECT_TRUE(Pairs.Contains(MakeIPAddrPair(IP("10.0.0.1"), IP("10.0.0.9"))));

  std::unordered_set<TIPAddr> Addrs{IP("10.0.0.1"), IP("::a00:1")};
  EXPECT_EQ(Addrs.count(IP("10.0.0.1")), 1u);
  EXPECT_EQ(Addrs.count(IP("::10.0.0.1")), 0u);
  std::unordered_set<THWAddr> Macs{ZeroMAC, BroadcastMAC};
  EXPECT_EQ(Macs.count(StrToMAC("FF-FF-FF-FF-FF-FF")), 1u);
}

// ---------------------------------------------------------------------------------------------
// Adapter list and neighbour table, apart from the system.

TEST(NetUtilAdapters, FindOrAddMatchesExactNameOnly)
{
  TIfList List;
  // FindOrAdd returns the existing item for an exact name, otherwise appends a new one with empty
  // fields and a zero interface index.
  TIfItem& Eth = List.FindOrAdd("eth0");
  Eth.Description = "Office";
  EXPECT_EQ(&List.FindOrAdd("eth0"), &Eth);
  TIfItem& Upper = List.FindOrAdd("ETH0"); // case matters: a second item
  EXPECT_NE(&Upper, &Eth);
  ASSERT_EQ(List.Count(), 2u);
  EXPECT_EQ(List[1].AdapterName, "ETH0");
  EXPECT_TRUE(List[1].Description.empty() && List[1].IPv4Addrs.empty() && List[1].Gateways.empty());
  EXPECT_EQ(List[1].IfIndex, 0u);
  // Items keep their place while the list grows.
  for (int I = 0; I < 100; ++I)
    List.FindOrAdd("if" + std::to_string(I));
  // The reference taken before 100 more items were added still reaches the same item, so items
  // must not move while the list grows.
  EXPECT_EQ(Eth.Description, "Office");

  // DisplayName gives the description when there is one, otherwise the adapter name.
  EXPECT_EQ(Eth.DisplayName(), "Office");
  EXPECT_EQ(Upper.DisplayName(), "ETH0");

  List.Refresh(); // the base list only empties
  EXPECT_EQ(List.Count(), 0u);
}

TEST(NetUtilAdapters, NeighbourRowsNeedAddressAndMac)
{
  class TFakeMap : public TPhysMap
  {
  protected:
    void DoRefresh() override
    {
      AddItem(IP("10.0.0.1"), MAC(2, 0, 0, 0, 0, 1), 3);
      AddItem(IP("0.0.0.0"), MAC(2, 0, 0, 0, 0, 2), 3);
      AddItem(IP("::"), MAC(2, 0, 0, 0, 0, 3), 3);
      AddItem(IP("10.0.0.4"), ZeroMAC, 3);
      AddItem(IP("fe80::1"), MAC(2, 0, 0, 0, 0, 5), 4);
    }
  } Map;
  // A new map has Family 0 and no rows until Refresh runs DoRefresh.
  EXPECT_EQ(Map.Family, 0);
  EXPECT_EQ(Map.Count(), 0u);
  for (int Pass = 0; Pass < 2; ++Pass) { // Refresh empties before it reads again
    Map.Refresh();
    ASSERT_EQ(Map.Count(), 2u);
    EXPECT_EQ(Map[0].IP, IP("10.0.0.1"));
    EXPECT_EQ(Map[0].PhysAddr, MAC(2, 0, 0, 0, 0, 1));
    EXPECT_EQ(Map[0].IfIndex, 3u);
    EXPECT_EQ(Map[1].IP, IP("fe80::1"));
    EXPECT_EQ(Map[1].IfIndex, 4u);
  }
}

TEST(NetUtilAdapters, PlatformListsOnlyAdaptersWithHardwareAddress)
{
  // Reads the running system, so only rules each row must keep are checked: a nonzero MAC, at
  // least one IPv4 address with one mask per address, no adapter named lo, and no empty gateway.
  std::unique_ptr<TIfList> List = TIfList::CreatePlatform();
  ASSERT_TRUE(List);
  for (std::size_t I = 0; I < List->Count(); ++I) {
    const TIfItem& Item = (*List)[I];
    SCOPED_TRACE(Item.AdapterName);
    EXPECT_FALSE(IsZeroMAC(Item.PhysAddr));
    EXPECT_FALSE(Item.IPv4Addrs.empty());
    EXPECT_EQ(Item.IPv4Addrs.size(), Item.IPv4Masks.size());
    EXPECT_NE(Item.AdapterName, "lo");
    for (const TIPAddr& Gw : Item.Gateways)
      EXPECT_FALSE(IsEmptyIP(Gw));
  }
  std::unique_ptr<TPhysMap> Map = TPhysMap::CreatePlatform();
  // The platform neighbour table must likewise hold no row with a zero MAC.
  Map->Refresh();
  for (std::size_t I = 0; I < Map->Count(); ++I)
    EXPECT_FALSE(IsZeroMAC((*Map)[I].PhysAddr));
}
