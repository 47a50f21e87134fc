/*
 * Builds the query packets for NetBIOS node status, DNS PTR and SNMP v1 sysName lookups and
 * decodes their replies into a host name; it also pulls the title out of a web page body and
 * tidies names received from the network. Each parser clears its output first and returns false on
 * any length, flag or identifier mismatch, reading only inside the span it was given. The SNMP
 * part writes BER with a small appender that builds from the inside out and reads replies with a
 * bounded TLV reader, one per nesting level. The DNS part builds and parses messages with the
 * resolver library.
 */
#include "NetUtil.NameReplies.h"

#include <arpa/nameser.h>
#include <resolv.h>

#include <algorithm>
#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// NetBIOS node status

std::array<std::uint8_t, 50> NetBIOSNodeStatusRequest()
{
  // Header: ID 0, flags 0010 (broadcast), one question. Question: "*" in first-level encoding,
  // type NBSTAT (0021), class IN (0001).
  std::array<std::uint8_t, 50> R{0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};
  static constexpr char Name[] = "CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // The 32 encoded bytes sit at offsets 13 to 44, right after the length byte 0x20 at offset 12;
  // byte 45 is the zero label that ends the name.
  std::memcpy(&R[13], Name, 32);
  R[45] = 0x00;
  R[46] = 0x00;
  R[47] = 0x21;
  R[48] = 0x00;
  R[49] = 0x01;
  return R;
}

bool ParseNetBIOSNodeStatus(std::span<const std::uint8_t> Reply, std::string& Name)
{
  Name.clear();
  constexpr std::size_t HeaderSize = 12, AnswerSize = 45, EntrySize = 18;
  // Entries start at offset 57, after the header, the question-sized answer prefix and the count
  // byte, so anything of 57 bytes or fewer cannot hold one.
  if (Reply.size() <= HeaderSize + AnswerSize)
    return false;
  // RA, the two reserved bits and B must be clear; at least one answer.
  if ((Reply[3] & 0xF0) != 0 || (Reply[6] << 8 | Reply[7]) < 1)
    return false;
  // The count of names is the last byte of the fixed answer part, at offset 56.
  const std::size_t Count = Reply[HeaderSize + AnswerSize - 1];
  if (Count < 1)
    return false;
  std::size_t Off = HeaderSize + AnswerSize;
  for (std::size_t I = 0; I < Count; ++I, Off += EntrySize) {
    // The count comes from the reply itself, so each entry is checked against the real size before
    // it is read.
    if (Off + EntrySize > Reply.size())
      return false;
    const std::uint8_t* E = Reply.data() + Off;
    // Each 18-byte entry holds 15 name bytes, the suffix byte at 15 and two flag bytes; the high
    // bit of byte 16 marks a group name, so only unique names with suffix 00 are taken.
    if (E[15] == 0x00 && (E[16] & 0x80) == 0) {
      // Searching 16 bytes is bounded because byte 15 is zero here, so the name is at most 15
      // bytes and also ends early at any embedded zero.
      const auto* End = std::find(E, E + 16, std::uint8_t(0));
      // Blanks fill every name to 15 characters: they are not part of it.
      while (End != E && End[-1] == ' ')
        --End;
      Name.assign(reinterpret_cast<const char*>(E), std::size_t(End - E));
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// DNS PTR

std::string ReverseLookupName(const TIPAddr& IP)
{
  static constexpr char Hex[] = "0123456789abcdef";
  std::string Name;
  // IPv4 takes the four bytes as stored in V4, last first: stored bytes 10, 0, 0, 1 give
  // "1.0.0.10.in-addr.arpa". Any other AddrType leaves the name empty.
  if (IP.AddrType == atIPv4) {
    std::uint8_t B[4];
    std::memcpy(B, &IP.V4, 4);
    for (int I = 3; I >= 0; --I)
      Name += std::to_string(B[I]) + '.';
    Name += "in-addr.arpa";
  } else if (IP.AddrType == atIPv6) {
    // Each byte from the last one gives its low nibble first, then its high one: a last byte of
    // 0xAB starts the name with "b.a.".
    for (int I = 15; I >= 0; --I) {
      const std::uint8_t B = IP.V6.u6_addr8[I];
      Name += Hex[B & 0x0F];
      Name += '.';
      Name += Hex[B >> 4];
      Name += '.';
    }
    Name += "ip6.arpa";
  }
  return Name;
}

bool BuildPtrQuery(const std::string& Name, std::vector<std::uint8_t>& Query)
{
  Query.clear();
  struct __res_state State;
  std::memset(&State, 0, sizeof State);
  if (res_ninit(&State) != 0)
    return false;
  std::uint8_t Buf[NS_PACKETSZ];
  // The query goes into a buffer of NS_PACKETSZ bytes; a name that does not fit or cannot be
  // encoded makes res_nmkquery return a negative value.
  const int N = res_nmkquery(&State, ns_o_query, Name.c_str(), ns_c_in, ns_t_ptr, nullptr, 0, nullptr, Buf, sizeof Buf);
  res_nclose(&State);
  // A negative result and anything shorter than the fixed header both count as failure, so Query
  // is only filled with a complete message.
  if (N < NS_HFIXEDSZ)
    return false;
  Query.assign(Buf, Buf + N);
  return true;
}

bool ParseDnsPtrReply(std::span<const std::uint8_t> Reply, std::uint16_t Id, std::string& Name)
{
  Name.clear();
  // ns_initparse takes the length as int, so a larger span is refused rather than cut short.
  if (Reply.size() > std::size_t(INT_MAX))
    return false;
  ns_msg Msg;
  if (ns_initparse(Reply.data(), int(Reply.size()), &Msg) != 0)
    return false;
  // The reply must carry the transaction ID of the query, have QR set and report no error;
  // otherwise it belongs to some other exchange or carries no name.
  if (ns_msg_id(Msg) != Id || !ns_msg_getflag(Msg, ns_f_qr) || ns_msg_getflag(Msg, ns_f_rcode) != ns_r_noerror)
    return false;
  const int Count = ns_msg_count(Msg, ns_s_an);
  for (int I = 0; I < Count; ++I) {
    ns_rr Rr;
    if (ns_parserr(&Msg, ns_s_an, I, &Rr) != 0)
      return false;
    // Other answer types, such as a CNAME ahead of the PTR, are passed over; the first PTR wins.
    if (ns_rr_type(Rr) != ns_t_ptr)
      continue;
    char Text[NS_MAXDNAME];
    // The RDATA name can use compression pointers into the whole message, hence the message base
    // and end; the result is dotted text in which the resolver's escapes can appear.
    if (ns_name_uncompress(ns_msg_base(Msg), ns_msg_end(Msg), ns_rr_rdata(Rr), Text, sizeof Text) < 0)
      return false;
    Name = Text;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// SNMP v1 in BER

namespace {

// sysName.0 = 1.3.6.1.2.1.1.5.0
constexpr std::uint8_t SysNameOid[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00};

void BerAppend(std::vector<std::uint8_t>& Out, std::uint8_t Tag, std::span<const std::uint8_t> Content)
{
  Out.push_back(Tag);
  const std::size_t N = Content.size();
  // Lengths under 128 take one byte; up to 255 they take 0x81 and one byte (200 gives 81 C8);
  // larger ones take 0x82 and two bytes.
  if (N < 0x80) {
    Out.push_back(std::uint8_t(N));
  } else if (N <= 0xFF) {
    Out.push_back(0x81);
    Out.push_back(std::uint8_t(N));
  } else {
    Out.push_back(0x82);
    Out.push_back(std::uint8_t(N >> 8));
    Out.push_back(std::uint8_t(N));
  }
  Out.insert(Out.end(), Content.begin(), Content.end());
}

std::vector<std::uint8_t> BerInteger(std::int32_t Value)
{
  std::vector<std::uint8_t> Bytes;
  // The value is first written as four big-endian bytes, then leading bytes that only repeat the
  // sign are dropped: 5 gives 05, 128 keeps 00 80 so it stays positive, and -1 gives FF.
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Bytes.push_back(std::uint8_t(std::uint32_t(Value) >> Shift));
  // Shortest two's complement form.
  while (Bytes.size() > 1 && ((Bytes[0] == 0x00 && !(Bytes[1] & 0x80)) || (Bytes[0] == 0xFF && (Bytes[1] & 0x80))))
    Bytes.erase(Bytes.begin());
  std::vector<std::uint8_t> Out;
  BerAppend(Out, 0x02, Bytes);
  return Out;
}

// A bounded reader of BER TLVs with definite lengths.
class TBerReader
{
public:
  explicit TBerReader(std::span<const std::uint8_t> Data) : FData(Data) {}
  // FPos never passes the end, because Read advances it only by lengths it has checked against
  // what is left.
  bool AtEnd() const { return FPos >= FData.size(); }

  bool Read(std::uint8_t& Tag, std::span<const std::uint8_t>& Content)
  {
    // A TLV needs at least a tag and one length byte.
    if (FData.size() - FPos < 2)
      return false;
    Tag = FData[FPos++];
    std::size_t Len = FData[FPos++];
    if (Len & 0x80) {
      const std::size_t Bytes = Len & 0x7F;
      // The indefinite form (0x80 alone) and lengths of more than four bytes are refused, as is a
      // length field running past the data.
      if (Bytes == 0 || Bytes > 4 || FData.size() - FPos < Bytes)
        return false;
      Len = 0;
      for (std::size_t I = 0; I < Bytes; ++I)
        Len = Len << 8 | FData[FPos++];
    }
    // The content must fit in what is left, so every nested reader built from Content stays inside
    // its parent.
    if (Len > FData.size() - FPos)
      return false;
    Content = FData.subspan(FPos, Len);
    FPos += Len;
    return true;
  }

  bool Expect(std::uint8_t Tag, std::span<const std::uint8_t>& Content)
  {
    std::uint8_t Got = 0;
    // Content is set even when the tag differs; callers only use it after Expect returns true.
    return Read(Got, Content) && Got == Tag;
  }

private:
  std::span<const std::uint8_t> FData;
  std::size_t FPos = 0;
};

bool BerToInt64(std::span<const std::uint8_t> C, std::int64_t& Value)
{
  if (C.empty() || C.size() > 8)
    return false;
  // The first byte's sign bit decides whether the bits shifted in above it are ones: FF 38 gives
  // -200, 00 80 gives 128.
  std::uint64_t V = (C[0] & 0x80) ? ~std::uint64_t(0) : 0;
  for (const std::uint8_t B : C)
    V = V << 8 | B;
  Value = std::int64_t(V);
  return true;
}

// A variable's value as text: strings as they are, numbers in decimal.
std::string BerValueText(std::uint8_t Tag, std::span<const std::uint8_t> C)
{
  switch (Tag) {
    case 0x04: // OCTET STRING
      return std::string(reinterpret_cast<const char*>(C.data()), C.size());
    case 0x02: { // INTEGER
      std::int64_t V = 0;
      return BerToInt64(C, V) ? std::to_string(V) : std::string();
    }
    case 0x41: // Counter
    case 0x42: // Gauge
    case 0x43: { // TimeTicks
      // These types are unsigned, so nine bytes are allowed for a leading 00 before eight value
      // bytes: 00 FF FF FF FF gives 4294967295.
      if (C.empty() || C.size() > 9)
        return {};
      std::uint64_t V = 0;
      for (const std::uint8_t B : C)
        V = V << 8 | B;
      return std::to_string(V);
    }
    default:
      // Any other type, such as NULL or an exception value, yields an empty string.
      return {};
  }
}

} // namespace

std::vector<std::uint8_t> BuildSnmpSysNameRequest(std::int32_t RequestId, std::string_view Community)
{
  // Built from the inside out because each BER length needs its content's size: the variable
  // (sysName OID with a NULL value), the list holding it, the PDU, then the message.
  std::vector<std::uint8_t> VarBind;
  BerAppend(VarBind, 0x06, SysNameOid);
  BerAppend(VarBind, 0x05, {});
  std::vector<std::uint8_t> VarBinds;
  BerAppend(VarBinds, 0x30, VarBind);

  std::vector<std::uint8_t> Pdu = BerInteger(RequestId);
  // Error status and error index are both INTEGER 0, already encoded.
  for (const std::uint8_t B : {0x02, 0x01, 0x00, 0x02, 0x01, 0x00}) // error status, error index
    Pdu.push_back(B);
  BerAppend(Pdu, 0x30, VarBinds);

  std::vector<std::uint8_t> Message = BerInteger(0); // version 1
  BerAppend(Message, 0x04, {reinterpret_cast<const std::uint8_t*>(Community.data()), Community.size()});
  // Tag A0 makes the PDU a GetRequest; version INTEGER 0 is SNMP v1.
  BerAppend(Message, 0xA0, Pdu);
  std::vector<std::uint8_t> Out;
  BerAppend(Out, 0x30, Message);
  return Out;
}

bool ParseSnmpSysNameReply(std::span<const std::uint8_t> Reply, std::int32_t RequestId, std::string& Name)
{
  Name.clear();
  std::span<const std::uint8_t> C;
  // Each level gets its own reader over its parent's content, so a length inside a reply cannot
  // reach beyond the enclosing sequence.
  if (!TBerReader(Reply).Expect(0x30, C))
    return false;
  TBerReader Message(C);
  std::int64_t Version = -1;
  if (!Message.Expect(0x02, C) || !BerToInt64(C, Version) || Version != 0)
    return false;
  // The community is read past but not compared.
  if (!Message.Expect(0x04, C)) // community
    return false;
  if (!Message.Expect(0xA2, C)) // GetResponse
    return false;
  TBerReader Pdu(C);
  std::int64_t Id = 0, Status = -1, Index = 0;
  // Id is compared as a 64-bit value, so an INTEGER longer than the request's four bytes cannot
  // wrap round to a match.
  if (!Pdu.Expect(0x02, C) || !BerToInt64(C, Id) || Id != RequestId)
    return false;
  if (!Pdu.Expect(0x02, C) || !BerToInt64(C, Status) || Status != 0)
    return false;
  // The error index must be a well-formed INTEGER, but its value is not used.
  if (!Pdu.Expect(0x02, C) || !BerToInt64(C, Index))
    return false;
  if (!Pdu.Expect(0x30, C))
    return false;
  TBerReader VarBinds(C);
  bool Any = false, Found = false;
  std::string Value;
  while (!VarBinds.AtEnd()) {
    // Every variable must be well formed; one broken entry rejects the whole reply even after
    // sysName has been seen.
    if (!VarBinds.Expect(0x30, C))
      return false;
    TBerReader VarBind(C);
    std::span<const std::uint8_t> Oid, Data;
    std::uint8_t Tag = 0;
    if (!VarBind.Expect(0x06, Oid) || !VarBind.Read(Tag, Data))
      return false;
    // Only the first sysName.0 counts; a variable with another OID still makes the reply count as
    // answered.
    if (!Found && std::ranges::equal(Oid, std::span<const std::uint8_t>(SysNameOid))) {
      Value = BerValueText(Tag, Data);
      Found = true;
    }
    Any = true;
  }
  // A reply with an empty list is refused, while one whose variables hold no sysName, or hold it
  // as a type BerValueText cannot show, succeeds with an empty Name.
  if (Any)
    Name = std::move(Value);
  return Any;
}

// ---------------------------------------------------------------------------------------------
// Web page title

bool IsWebServerStatus(long Status)
{
  switch (Status) {
    case 200:
    case 301:
    case 302:
    case 303:
    case 307:
    case 401:
      return true;
    default:
      return false;
  }
}

namespace {

// The body as lines joined again with CR LF after each line (a CR, an LF or a CR LF ends a line).
std::string JoinLinesCrLf(std::string_view Body)
{
  std::string Text;
  Text.reserve(Body.size() + Body.size() / 16 + 2);
  std::size_t Start = 0;
  std::size_t I = 0;
  while (I < Body.size()) {
    const char Ch = Body[I];
    // A lone CR, a lone LF and a CR LF each end one line: "a\nb\r\nc" becomes "a\r\nb\r\nc\r\n",
    // and an empty body stays empty.
    if (Ch == '\r' || Ch == '\n') {
      Text.append(Body.substr(Start, I - Start));
      Text += "\r\n";
      I += (Ch == '\r' && I + 1 < Body.size() && Body[I + 1] == '\n') ? 2 : 1;
      Start = I;
    } else {
      ++I;
    }
  }
  // A last line without an ending still gets CR LF, while a body ending in a line break gets no
  // extra empty line.
  if (Start < Body.size()) {
    Text.append(Body.substr(Start));
    Text += "\r\n";
  }
  return Text;
}

std::size_t FindNoCase(std::string_view Text, std::string_view Tag)
{
  const auto It = std::search(Text.begin(), Text.end(), Tag.begin(), Tag.end(), [](char A, char B) {
    // Only ASCII letters are folded; bytes above 0x7F must match exactly.
    const auto Up = [](char C) { return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C; };
    return Up(A) == Up(B);
  });
  return It == Text.end() ? std::string_view::npos : std::size_t(It - Text.begin());
}

std::string_view TrimView(std::string_view V)
{
  // Compares as unsigned bytes, so a signed char cannot make a UTF-8 byte look like a blank: every
  // byte up to and including the space is trimmed, bytes from 0x80 up never are.
  while (!V.empty() && std::uint8_t(V.front()) <= ' ')
    V.remove_prefix(1);
  while (!V.empty() && std::uint8_t(V.back()) <= ' ')
    V.remove_suffix(1);
  return V;
}

// Drops a UTF-8 sequence that a byte limit cut short.
std::string_view DropCutSequence(std::string_view V)
{
  // Walks back over continuation bytes to the lead byte of the last sequence, at most four bytes.
  for (std::size_t Back = 1; Back <= 4 && Back <= V.size(); ++Back) {
    const auto B = std::uint8_t(V[V.size() - Back]);
    if ((B & 0xC0) == 0x80)
      continue; // continuation byte
    const std::size_t Need = B >= 0xF0 ? 4 : B >= 0xE0 ? 3 : B >= 0xC0 ? 2 : 1;
    // Cut only when the lead byte needs more bytes than remain: a tail of E2 82 (needs three, has
    // two) is dropped, E2 82 AC is kept, and a final ASCII byte is kept.
    return Need > Back ? V.substr(0, V.size() - Back) : V;
  }
  return V;
}

} // namespace

bool ExtractHtmlTitle(std::string_view Body, std::string& Title)
{
  Title.clear();
  // Positions are found in the joined text, so a title over several lines keeps CR LF inside it;
  // only its ends are trimmed.
  const std::string Text = JoinLinesCrLf(Body);
  const std::size_t P1 = FindNoCase(Text, "<TITLE>");
  const std::size_t P2 = FindNoCase(Text, "</TITLE>");
  if (P1 == std::string::npos || P2 == std::string::npos)
    return false;
  constexpr std::ptrdiff_t MaxTitle = 32;
  // Seven is the length of "<TITLE>": for "<title>Hi</title>", P1 is 0, P2 is 9 and N is 2. When
  // the closing tag comes first or right after the opening one, N is not positive and the result
  // is true with an empty Title.
  const std::ptrdiff_t N = std::ptrdiff_t(P2) - std::ptrdiff_t(P1) - 7;
  if (N > 0) {
    std::string_view Raw = std::string_view(Text).substr(P1 + 7, std::size_t(std::min(N, MaxTitle)));
    if (N > MaxTitle)
      Raw = DropCutSequence(Raw);
    Title = std::string(TrimView(Raw));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Names from the network

std::string DecodeResolverEscapes(std::string_view Name)
{
  std::string Out;
  Out.reserve(Name.size());
  for (std::size_t I = 0; I < Name.size(); ++I) {
    // A backslash as the last character is kept as it is.
    if (Name[I] != '\\' || I + 1 >= Name.size()) {
      Out += Name[I];
      continue;
    }
    const auto Digit = [&](std::size_t At) { return At < Name.size() && Name[At] >= '0' && Name[At] <= '9'; };
    if (Digit(I + 1) && Digit(I + 2) && Digit(I + 3)) {
      const int Value = (Name[I + 1] - '0') * 100 + (Name[I + 2] - '0') * 10 + (Name[I + 3] - '0');
      // A three-digit value above 255, such as "\300", is not a byte: the code below emits the
      // first digit and the other two follow as plain characters, giving "300".
      if (Value <= 255) {
        Out += char(Value);
        I += 3;
        continue;
      }
    }
    Out += Name[++I]; // "\." and the like: the character itself
  }
  return Out;
}

std::string CleanNetworkName(std::string_view Name)
{
  const auto Control = [](char C) { return std::uint8_t(C) < 0x20 || std::uint8_t(C) == 0x7F; };
  while (!Name.empty() && Control(Name.front()))
    Name.remove_prefix(1);
  while (!Name.empty() && Control(Name.back()))
    Name.remove_suffix(1);
  std::string Out;
  Out.reserve(Name.size());
  for (std::size_t I = 0; I < Name.size(); ++I) {
    if (!Control(Name[I])) {
      Out += Name[I];
    } else if (I == 0 || !Control(Name[I - 1])) {
      Out += ' ';
    }
  }
  return Out;
}
