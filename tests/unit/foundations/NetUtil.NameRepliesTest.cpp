// The messages of the name queries: NetBIOS node status, DNS PTR, SNMP sysName, the web page's
// title, and the clean-up of names from the network.
#include "NetUtil.NameReplies.h"

#include <arpa/nameser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// Appends V as two bytes, high byte first, the order every header field below uses; bits above 16
// are dropped by the casts.
void Put16(TBytes& B, unsigned V)
{
  B.push_back(std::uint8_t(V >> 8));
  B.push_back(std::uint8_t(V));
}

// ---- NetBIOS ----

struct TNbEntry
{
  std::string Name; // padded with spaces to 15
  // The 16th name byte; the parser only takes entries whose suffix is 0x00, as the
  // first-unique-name test shows.
  std::uint8_t Suffix;
  std::uint8_t Flags; // first flag byte; 0x80 = group
};

// A node status reply: header, the fixed answer record with the name count, the entries.
TBytes NodeStatusReply(const std::vector<TNbEntry>& Entries, std::uint8_t FlagsLow = 0x00, int AnswerCount = 1,
                       int NameCount = -1)
{
  // A 12-byte header: zero transaction ID, third byte 0x84 with the response bit, FlagsLow as the
  // fourth byte (the cases put RA at 0x80 and B at 0x10 there), no question, AnswerCount answers
  // and no other records.
  TBytes B{0x00, 0x00, 0x84, FlagsLow};
  Put16(B, 0);
  Put16(B, unsigned(AnswerCount));
  Put16(B, 0);
  Put16(B, 0);
  // The answer's name: length 0x20, 32 encoded characters and a closing zero, so with the header
  // the next field starts at offset 46.
  B.push_back(0x20);
  for (int I = 0; I < 32; ++I)
    B.push_back(I < 2 ? "CK"[I] : 'A');
  B.push_back(0x00);
  // Type 0x21 and class 1 as in the request, then a zero TTL, which puts the data length at offset
  // 54.
  Put16(B, 0x21);
  Put16(B, 0x01);
  B.insert(B.end(), {0, 0, 0, 0});
  // The data length counts one name-count byte plus 18 bytes per entry (15 name bytes, suffix, two
  // flag bytes); the count lands at offset 56 and the first entry at 57, which the truncation and
  // memset cases rely on.
  Put16(B, unsigned(1 + Entries.size() * 18));
  // A negative NameCount announces the real number of entries; any other value lets a case claim
  // more or fewer names than follow, cut to one byte.
  B.push_back(std::uint8_t(NameCount < 0 ? int(Entries.size()) : NameCount));
  for (const TNbEntry& E : Entries) {
    std::string N = E.Name;
    // Longer names are cut and shorter ones padded with blanks to exactly 15 bytes, so every entry
    // keeps its 18-byte size.
    N.resize(15, ' ');
    B.insert(B.end(), N.begin(), N.end());
    B.push_back(E.Suffix);
    B.push_back(E.Flags);
    B.push_back(0x00);
  }
  return B;
}

TEST(NetBIOSTest, RequestIsTheNodeStatusQueryForTheWildcardName)
{
  const auto R = NetBIOSNodeStatusRequest();
  const TBytes Head{0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 'C', 'K'};
  // The request opens with a zero transaction ID, flags 0x0010, one question and no other records,
  // then the name length 0x20 and its first two characters.
  EXPECT_TRUE(std::equal(Head.begin(), Head.end(), R.begin()));
  // Bytes 15 to 44 complete the 32 encoded name characters; byte 45 closes the name, 46-47 give
  // type 0x21 and 48-49 class 1.
  for (std::size_t I = 15; I < 45; ++I)
    EXPECT_EQ(R[I], 'A') << I;
  EXPECT_EQ(R[45], 0x00);
  EXPECT_EQ(R[46], 0x00);
  EXPECT_EQ(R[47], 0x21);
  EXPECT_EQ(R[48], 0x00);
  EXPECT_EQ(R[49], 0x01);
}

TEST(NetBIOSTest, TakesTheFirstUniqueWorkstationName)
{
  // Only the third entry qualifies: the first has the group bit 0x80 set and the second carries
  // suffix 0x20 instead of 0x00, so the parser skips both and stops at NBTH before reaching OTHER.
  const auto Reply = NodeStatusReply({{"CORVANEWG", 0x00, 0x80}, {"NBTHOST", 0x20, 0x04}, {"NBTH", 0x00, 0x04},
                                      {"OTHER", 0x00, 0x04}});
  std::string Name;
  ASSERT_TRUE(ParseNetBIOSNodeStatus(Reply, Name));
  EXPECT_EQ(Name, "NBTH");
}

TEST(NetBIOSTest, TheBlanksThatPadANameAreNotPartOfIt)
{
  struct
  {
    const char* What;
    std::string Field; // the 15 name bytes, filled up with blanks
    std::string Name;
  } Cases[] = {
      {"full 15 characters", "KITCHENPC-OFFIC", "KITCHENPC-OFFIC"},
      {"padded", "KITCHENPC", "KITCHENPC"},
      {"ends in a blank at 15", "FIFTEEN-CHARS  ", "FIFTEEN-CHARS"},
      {"all blanks", "", ""},
      {"inner blanks stay", "LIVING  ROOM", "LIVING  ROOM"},
      {"leading blanks stay", "  LEAD", "  LEAD"},
      {"only blanks are padding", "TAB\t", "TAB\t"},
      {"other characters at the end stay", "HOST\x01", "HOST\x01"},
      {"a zero byte ends the name first", std::string("AB\0CD", 5), "AB"},
      {"blanks before a zero byte", std::string("AB  \0", 5), "AB"},
  };
  // Each field goes through NodeStatusReply, which pads it to 15 bytes, so only the parser's
  // trimming decides the result: trailing blanks go and a zero byte ends the name even if more
  // follows, while tabs, control bytes and inner or leading blanks are kept.
  for (const auto& C : Cases) {
    // Starts non-empty so a success is shown to replace the output, not append to it.
    std::string Name = "stale";
    ASSERT_TRUE(ParseNetBIOSNodeStatus(NodeStatusReply({{C.Field, 0x00, 0x04}}), Name)) << C.What;
    EXPECT_EQ(Name, C.Name) << C.What;
  }
}

TEST(NetBIOSTest, RejectsMalformedReplies)
{
  const std::vector<TNbEntry> Good{{"HOST", 0x00, 0x04}};
  auto Short = NodeStatusReply(Good);
  // 57 bytes keep the header and the fixed answer part up to the name count, but no entry.
  Short.resize(57);
  auto CutInEntry = NodeStatusReply({{"GROUP", 0x00, 0x80}, {"HOST", 0x00, 0x04}});
  // Dropping 5 bytes leaves 13 of the 18 bytes of HOST, the only entry that would match, after the
  // group entry.
  CutInEntry.resize(CutInEntry.size() - 5);
  struct
  {
    const char* What;
    TBytes Reply;
  } Cases[] = {
      {"RA flag set", NodeStatusReply(Good, 0x80)},
      {"B flag set", NodeStatusReply(Good, 0x10)},
      {"no answer", NodeStatusReply(Good, 0x00, 0)},
      {"no names", NodeStatusReply(Good, 0x00, 1, 0)},
      {"header and answer only", Short},
      {"only group names", NodeStatusReply({{"GROUP", 0x00, 0x80}, {"X", 0x20, 0x00}})},
      {"count larger than the data, no match", NodeStatusReply({{"GROUP", 0x00, 0x80}}, 0x00, 1, 200)},
      {"ends inside the matching entry", CutInEntry},
      {"empty", {}},
  };
  for (const auto& C : Cases) {
    std::string Name = "stale";
    // Every rejected reply must also leave the output empty, neither the stale text nor a partial
    // name.
    EXPECT_FALSE(ParseNetBIOSNodeStatus(C.Reply, Name)) << C.What;
    EXPECT_EQ(Name, "") << C.What;
  }
}

TEST(NetBIOSTest, AcceptsLyingCountWhenTheMatchComesFirstAndEmptyNames)
{
  std::string Name;
  // A count of 255 with a single entry still succeeds, because reading stops at the first matching
  // entry before the missing data is reached.
  EXPECT_TRUE(ParseNetBIOSNodeStatus(NodeStatusReply({{"HOST", 0x00, 0x04}}, 0x00, 1, 255), Name));
  EXPECT_EQ(Name, "HOST");
  // The response code is not examined; only the entries the reply announces are read.
  auto Reply = NodeStatusReply({{"", 0x00, 0x04}, {"LATER", 0x00, 0x04}});
  // Zeroing the 15 name bytes of the first entry at offset 57 makes it a match with an empty name,
  // which is returned instead of falling through to LATER.
  std::memset(&Reply[57], 0, 15);
  EXPECT_TRUE(ParseNetBIOSNodeStatus(Reply, Name));
  EXPECT_EQ(Name, "");
  // With the count set to 1 only the group entry is examined, so the HOST entry behind it is never
  // read and the parse fails.
  EXPECT_FALSE(ParseNetBIOSNodeStatus(NodeStatusReply({{"GROUP", 0x00, 0x80}, {"HOST", 0x00, 0x04}}, 0x00, 1, 1), Name));
}

// ---- DNS ----

void PutName(TBytes& B, const std::string& Name)
{
  // Writes Name as length-prefixed labels split at dots, then the zero root byte; an empty name
  // gives just the zero and two adjacent dots give a zero-length label.
  std::size_t Start = 0;
  while (Start < Name.size()) {
    std::size_t Dot = Name.find('.', Start);
    if (Dot == std::string::npos)
      Dot = Name.size();
    B.push_back(std::uint8_t(Dot - Start));
    B.insert(B.end(), Name.begin() + std::ptrdiff_t(Start), Name.begin() + std::ptrdiff_t(Dot));
    Start = Dot + 1;
  }
  B.push_back(0);
}

struct TRr
{
  // Record type such as ns_t_ptr or ns_t_a; the parser has to pick PTR records and pass over the
  // others.
  unsigned Type;
  TBytes Data;
};

constexpr const char* Reverse = "11.77.213.10.in-addr.arpa";

// A reply whose answers all have the question's name (by a pointer to offset 12).
TBytes DnsReply(std::uint16_t Id, unsigned Flags, const std::vector<TRr>& Answers, int AnswerCount = -1)
{
  // Header: ID, flags, one question, AnswerCount answers (the real count unless a case overrides
  // it), no authority or additional records; the question name then starts at offset 12.
  TBytes B;
  Put16(B, Id);
  Put16(B, Flags);
  Put16(B, 1);
  Put16(B, unsigned(AnswerCount < 0 ? int(Answers.size()) : AnswerCount));
  Put16(B, 0);
  Put16(B, 0);
  PutName(B, Reverse);
  Put16(B, ns_t_ptr);
  Put16(B, ns_c_in);
  for (const TRr& A : Answers) {
    // Each answer's name is the compression pointer 0xC00C, which points at the question name at
    // offset 12.
    Put16(B, 0xC00C);
    Put16(B, A.Type);
    Put16(B, 0x8001); // class IN with the mDNS cache-flush bit
    // A TTL of 0x00000E10, 3600 seconds, then the rdata length and the rdata.
    B.insert(B.end(), {0, 0, 0x0E, 0x10});
    Put16(B, unsigned(A.Data.size()));
    B.insert(B.end(), A.Data.begin(), A.Data.end());
  }
  return B;
}

// Encodes a name uncompressed, as the rdata of a PTR answer.
TBytes NameData(const std::string& Name)
{
  TBytes B;
  PutName(B, Name);
  return B;
}

TEST(DnsTest, ReverseNamesOfBothFamilies)
{
  // IPv4 reverses the four octets under in-addr.arpa; IPv6 writes all 32 nibbles, lowest first,
  // under ip6.arpa.
  EXPECT_EQ(ReverseLookupName(MakeIPv4(StrToIPv4("10.213.77.11"))), Reverse);
  EXPECT_EQ(ReverseLookupName(MakeIPv6(StrToIPv6("2001:db8::1"))),
            "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
}

TEST(DnsTest, QueryAsksForOnePtrRecord)
{
  std::vector<std::uint8_t> Query;
  ASSERT_TRUE(BuildPtrQuery(Reverse, Query));
  ns_msg Msg;
  // The query is parsed back with the resolver library's ns_ functions, so it must be a
  // well-formed message with one question, the QR bit clear, the reverse name and type PTR.
  ASSERT_EQ(ns_initparse(Query.data(), int(Query.size()), &Msg), 0);
  EXPECT_EQ(ns_msg_count(Msg, ns_s_qd), 1);
  EXPECT_EQ(ns_msg_getflag(Msg, ns_f_qr), 0);
  ns_rr Q;
  ASSERT_EQ(ns_parserr(&Msg, ns_s_qd, 0, &Q), 0);
  EXPECT_STREQ(ns_rr_name(Q), Reverse);
  EXPECT_EQ(ns_rr_type(Q), ns_t_ptr);
}

TEST(DnsTest, TakesTheFirstPtrAnswer)
{
  std::string Name;
  const TBytes A{10, 213, 77, 11};
  // The A record comes first and is skipped; of the two PTR answers only the first is used.
  ASSERT_TRUE(ParseDnsPtrReply(DnsReply(0x1234, 0x8400, {{ns_t_a, A}, {ns_t_ptr, NameData("mdnshost.local")},
                                                         {ns_t_ptr, NameData("second.local")}}),
                               0x1234, Name));
  EXPECT_EQ(Name, "mdnshost.local");
  // Compressed: "host" then a pointer to "in-addr.arpa" inside the question.
  TBytes Compressed{4, 'h', 'o', 's', 't', 0xC0, std::uint8_t(12 + 1 + 2 + 1 + 2 + 1 + 3 + 1 + 2)};
  ASSERT_TRUE(ParseDnsPtrReply(DnsReply(7, 0x8400, {{ns_t_ptr, Compressed}}), 7, Name));
  EXPECT_EQ(Name, "host.in-addr.arpa");
}

TEST(DnsTest, RejectsRepliesThatAreNotOursOrMalformed)
{
  const std::vector<TRr> Ptr{{ns_t_ptr, NameData("host.local")}};
  auto Truncated = DnsReply(1, 0x8400, Ptr);
  // Dropping 3 bytes cuts into the last answer's rdata.
  Truncated.resize(Truncated.size() - 3);
  auto SelfLoop = DnsReply(1, 0x8400, {{ns_t_ptr, {0xC0, 0x00}}});
  // A pointer to itself at the rdata's own offset.
  const std::size_t RdataAt = SelfLoop.size() - 2;
  // The two placeholder bytes become a pointer to their own offset, so following it leads straight
  // back to it; the parser is expected to reject this instead of looping.
  SelfLoop[RdataAt + 1] = std::uint8_t(RdataAt);
  // The first byte keeps the 0xC0 pointer marker and carries the offset bits above the low eight.
  SelfLoop[RdataAt] = std::uint8_t(0xC0 | RdataAt >> 8);
  struct
  {
    const char* What;
    TBytes Reply;
  } Cases[] = {
      {"other transaction", DnsReply(2, 0x8400, Ptr)},
      {"a query, not a reply", DnsReply(1, 0x0400, Ptr)},
      {"name error", DnsReply(1, 0x8403, Ptr)},
      {"no answer", DnsReply(1, 0x8400, {})},
      {"only an address answer", DnsReply(1, 0x8400, {{ns_t_a, {1, 2, 3, 4}}})},
      {"answer count larger than the data", DnsReply(1, 0x8400, Ptr, 5)},
      {"truncated answer", Truncated},
      {"compression loop", SelfLoop},
      {"header only", TBytes(12, 0)},
      {"empty", {}},
  };
  for (const auto& C : Cases) {
    std::string Name = "stale";
    // Every reply is checked against transaction ID 1; flags 0x8400 mark a reply, 0x0400 a query
    // and 0x8403 a name error, and each failure must leave the output empty.
    EXPECT_FALSE(ParseDnsPtrReply(C.Reply, 1, Name)) << C.What;
    EXPECT_EQ(Name, "") << C.What;
  }
}

// ---- SNMP ----

TBytes Tlv(std::uint8_t Tag, const TBytes& Content)
{
  // One BER element: tag, a one-byte length below 0x80, otherwise 0x82 and a two-byte length, then
  // the content.
  TBytes B{Tag};
  if (Content.size() < 0x80) {
    B.push_back(std::uint8_t(Content.size()));
  } else {
    B.push_back(0x82);
    Put16(B, unsigned(Content.size()));
  }
  B.insert(B.end(), Content.begin(), Content.end());
  return B;
}

// Concatenates encoded parts in order, to build a sequence's content from its elements.
TBytes Cat(std::initializer_list<TBytes> Parts)
{
  TBytes B;
  for (const TBytes& P : Parts)
    B.insert(B.end(), P.begin(), P.end());
  return B;
}

// Content bytes of the sysName object identifier, without the 0x06 tag and length.
const TBytes SysNameOid{0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00};

TBytes VarBind(const TBytes& Oid, std::uint8_t Tag, const TBytes& Value)
{
  // A variable binding: a sequence of the identifier and a value under the given tag.
  return Tlv(0x30, Cat({Tlv(0x06, Oid), Tlv(Tag, Value)}));
}

TBytes SnmpReply(std::uint8_t PduTag, std::uint8_t Id, std::uint8_t Status, const TBytes& VarBinds)
{
  // The PDU holds the request ID and error status as one-byte INTEGERs, a zero error index and the
  // binding list; the message wraps it after version 0 and the community public.
  const TBytes Pdu = Cat({Tlv(0x02, {Id}), Tlv(0x02, {Status}), Tlv(0x02, {0}), Tlv(0x30, VarBinds)});
  return Tlv(0x30, Cat({Tlv(0x02, {0}), Tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}), Tlv(PduTag, Pdu)}));
}

TBytes Text(const std::string& S)
{
  return TBytes(S.begin(), S.end());
}

TEST(SnmpTest, RequestIsAVersion1GetOfSysName)
{
  // 40 bytes: a sequence of 38, version, community, a GetRequest (0xA0) of 25 bytes with request
  // ID 1, zero status and index, and one binding of sysName with a NULL value (0x05 0x00).
  const TBytes Expected{0x30, 0x26, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xA0,
                        0x19, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C,
                        0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};
  EXPECT_EQ(BuildSnmpSysNameRequest(1, "public"), Expected);
  // A request ID with the high bit of its first byte set keeps a leading zero byte.
  const TBytes Big = BuildSnmpSysNameRequest(0x80, "public");
  // Bytes 15 to 18 are the request-ID INTEGER, after 2 bytes of message header, 3 of version, 8 of
  // community and 2 of PDU header; 0x80 alone would read as negative, hence the zero byte.
  EXPECT_EQ(TBytes(Big.begin() + 15, Big.begin() + 19), (TBytes{0x02, 0x02, 0x00, 0x80}));
}

TEST(SnmpTest, ReadsTheSystemName)
{
  struct
  {
    const char* What;
    TBytes Reply;
    const char* Name;
  } Cases[] = {
      {"octet string", SnmpReply(0xA2, 9, 0, VarBind(SysNameOid, 0x04, Text("snmphost.corvane.lan"))),
       "snmphost.corvane.lan"},
      {"empty name", SnmpReply(0xA2, 9, 0, VarBind(SysNameOid, 0x04, {})), ""},
      {"other object only", SnmpReply(0xA2, 9, 0, VarBind({0x2B, 6, 1, 2, 1, 1, 1, 0}, 0x04, Text("x"))), ""},
      {"integer value", SnmpReply(0xA2, 9, 0, VarBind(SysNameOid, 0x02, {0xFF, 0x38})), "-200"},
      {"second of two", SnmpReply(0xA2, 9, 0, Cat({VarBind({0x2B, 6, 1}, 0x05, {}), VarBind(SysNameOid, 0x04, Text("n"))})),
       "n"},
      {"long-form length", SnmpReply(0xA2, 9, 0, VarBind(SysNameOid, 0x04, TBytes(200, 'a'))), nullptr},
  };
  // All succeed for request ID 9: a reply without sysName gives an empty name, an INTEGER value
  // prints in signed decimal (0xFF38 is -200), the match may follow another binding, and a
  // 200-byte value uses the 0x82 length form.
  for (const auto& C : Cases) {
    std::string Name = "stale";
    EXPECT_TRUE(ParseSnmpSysNameReply(C.Reply, 9, Name)) << C.What;
    // A null Name stands for the 200 a characters of the long-form case.
    EXPECT_EQ(Name, C.Name ? std::string(C.Name) : std::string(200, 'a')) << C.What;
  }
}

TEST(SnmpTest, RejectsErrorsOtherRequestsAndLies)
{
  const TBytes Good = VarBind(SysNameOid, 0x04, Text("name"));
  auto LongLength = SnmpReply(0xA2, 9, 0, Good);
  LongLength[1] = 0x7F; // the message claims more bytes than there are
  auto Cut = SnmpReply(0xA2, 9, 0, Good);
  // Losing the last 2 bytes cuts into the name's value.
  Cut.resize(Cut.size() - 2);
  auto Indefinite = SnmpReply(0xA2, 9, 0, Good);
  // 0x80 would begin an indefinite length, which must be refused.
  Indefinite[1] = 0x80;
  auto HugeLength = SnmpReply(0xA2, 9, 0, Good);
  // Inserts 0x84 and three 0xFF bytes, and erasing the old length byte makes the version's opening
  // 0x02 the fourth length byte, so the message claims 0xFFFFFF02 bytes.
  HugeLength.insert(HugeLength.begin() + 1, {0x84, 0xFF, 0xFF, 0xFF});
  HugeLength.erase(HugeLength.begin() + 5);
  struct
  {
    const char* What;
    TBytes Reply;
  } Cases[] = {
      {"error status noSuchName", SnmpReply(0xA2, 9, 2, Good)},
      {"a request, not a response", SnmpReply(0xA0, 9, 0, Good)},
      {"other request ID", SnmpReply(0xA2, 8, 0, Good)},
      {"no variables", SnmpReply(0xA2, 9, 0, {})},
      {"length beyond the data", LongLength},
      {"truncated", Cut},
      {"indefinite length", Indefinite},
      {"four-byte length beyond the data", HugeLength},
      {"variable without a value", SnmpReply(0xA2, 9, 0, Tlv(0x30, Tlv(0x06, SysNameOid)))},
      {"garbage after the system name", SnmpReply(0xA2, 9, 0, Cat({Good, TBytes{0x00, 0x00}}))},
      {"empty", {}},
  };
  for (const auto& C : Cases) {
    std::string Name = "stale";
    // Each must fail and empty the output: a nonzero error status, a GetRequest tag, request ID 8
    // instead of 9, no bindings, lengths that lie or cannot be read, a binding without a value,
    // and bytes after the binding.
    EXPECT_FALSE(ParseSnmpSysNameReply(C.Reply, 9, Name)) << C.What;
    EXPECT_EQ(Name, "") << C.What;
  }
}

// ---- Web page ----

TEST(WebTest, WebServerStatuses)
{
  // Only these codes count as web server answers; 0, 204, 304, 308, 403, 404 and 500 do not.
  for (const long S : {200L, 301L, 302L, 303L, 307L, 401L})
    EXPECT_TRUE(IsWebServerStatus(S)) << S;
  for (const long S : {0L, 204L, 304L, 308L, 403L, 404L, 500L})
    EXPECT_FALSE(IsWebServerStatus(S)) << S;
}

TEST(WebTest, ExtractsTheTitle)
{
  struct
  {
    const char* What;
    std::string Body;
    bool Ok;
    std::string Title;
  } Cases[] = {
      {"plain", "<html><head><TITLE>My Router</TITLE></head>", true, "My Router"},
      {"lower case tags", "<title>printer</title>", true, "printer"},
      {"mixed case tags", "<TiTlE>Mixed</tItLe>", true, "Mixed"},
      {"trimmed", "<title> \t Spaced \r\n</title>", true, "Spaced"},
      {"40 characters give 32", "<title>" + std::string(32, 'a') + "bbbbbbbb</title>", true, std::string(32, 'a')},
      {"leading blanks count towards 32", "<title>" + std::string(10, ' ') + std::string(30, 'x') + "</title>", true,
       std::string(22, 'x')},
      {"a line break inside becomes CR LF", "<title>a\nb</title>", true, "a\r\nb"},
      {"end tag before start tag", "</TITLE><TITLE>late", true, ""},
      {"empty title", "<title></title>", true, ""},
      {"tag with attributes", "<title lang=\"en\">x</title>", false, ""},
      {"no end tag", "<title>open", false, ""},
      {"no tags", "hello", false, ""},
      {"empty body", "", false, ""},
      {"cut UTF-8 sequence is dropped", "<title>" + std::string(31, 'a') + "\xC3\xA9</title>", true, std::string(31, 'a')},
  };
  // Tags match in any case but only without attributes; text is cut to 32 bytes before blanks are
  // trimmed, so 10 blanks and 30 x leave 22 x; a bare LF becomes CR LF; a UTF-8 character split at
  // byte 32 is dropped whole; an end tag before the start tag gives an empty title.
  for (const auto& C : Cases) {
    std::string Title = "stale";
    // Both the return value and the output are checked, so a failure must also empty the title.
    EXPECT_EQ(ExtractHtmlTitle(C.Body, Title), C.Ok) << C.What;
    EXPECT_EQ(Title, C.Title) << C.What;
  }
}

// ---- Names from the network ----

TEST(NetworkNameTest, ResolverEscapesAndControlCharacters)
{
  struct
  {
    const char* What;
    std::string Raw;
    std::string Decoded; // after DecodeResolverEscapes
    std::string Clean;   // after CleanNetworkName of the decoded text
  } Cases[] = {
      {"UTF-8 in escapes", "Wohnzimmer-Fernseher-\\195\\132rger.local", "Wohnzimmer-Fernseher-\xC3\x84rger.local",
       "Wohnzimmer-Fernseher-\xC3\x84rger.local"},
      {"escaped dot and backslash", "a\\.b\\\\c.local", "a.b\\c.local", "a.b\\c.local"},
      {"escape above 255 stays", "x\\256y", "x256y", "x256y"},
      {"lone backslash at the end", "name\\", "name\\", "name\\"},
      {"CR LF inside", "Router\r\nStatus", "Router\r\nStatus", "Router Status"},
      {"tab inside", "Living\troom", "Living\troom", "Living room"},
      {"escaped control characters", "a\\009\\010b", "a\t\nb", "a b"},
      {"control characters at both ends", "\r\n\tprinter\x7F\n", "\r\n\tprinter\x7F\n", "printer"},
      {"leading and trailing blanks stay", "  NBTHOST        ", "  NBTHOST        ", "  NBTHOST        "},
      {"only control characters", "\r\n", "\r\n", ""},
      {"empty", "", "", ""},
  };
  for (const auto& C : Cases) {
    // Decoding turns a backslash and three decimal digits into that byte and a backslash before
    // another character into the character; a value above 255 loses only the backslash and a lone
    // final backslash stays.
    const std::string Decoded = DecodeResolverEscapes(C.Raw);
    EXPECT_EQ(Decoded, C.Decoded) << C.What;
    // Cleaning removes control characters, 0x7F included, at both ends and turns each inner run of
    // them into one blank, so CR LF gives a single blank; ordinary blanks at the ends stay.
    EXPECT_EQ(CleanNetworkName(Decoded), C.Clean) << C.What;
  }
}

} // namespace
