#include "Core.ThreadPool.h"

#include "Core.Curl.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

// ---------------------------------------------------------------------------------------------
// NetBIOS node status

std::array<std::uint8_t, 50> NetBIOSNodeStatusRequest()
{
  // Header: ID 0, flags 0010 (broadcast), one question. Question: "*" in first-level encoding,
  // type NBSTAT (0021), class IN (0001).
  std::array<std::uint8_t, 50> R{0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};
  static constexpr char Name[] = "CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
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
  if (Reply.size() <= HeaderSize + AnswerSize)
    return false;
  // RA, the two reserved bits and B must be clear; at least one answer.
  if ((Reply[3] & 0xF0) != 0 || (Reply[6] << 8 | Reply[7]) < 1)
    return false;
  const std::size_t Count = Reply[HeaderSize + AnswerSize - 1];
  if (Count < 1)
    return false;
  std::size_t Off = HeaderSize + AnswerSize;
  for (std::size_t I = 0; I < Count; ++I, Off += EntrySize) {
    if (Off + EntrySize > Reply.size())
      return false;
    const std::uint8_t* E = Reply.data() + Off;
    if (E[15] == 0x00 && (E[16] & 0x80) == 0) {
      const auto* End = std::find(E, E + 16, std::uint8_t(0));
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
  if (IP.AddrType == atIPv4) {
    std::uint8_t B[4];
    std::memcpy(B, &IP.V4, 4);
    for (int I = 3; I >= 0; --I)
      Name += std::to_string(B[I]) + '.';
    Name += "in-addr.arpa";
  } else if (IP.AddrType == atIPv6) {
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
  const int N = res_nmkquery(&State, ns_o_query, Name.c_str(), ns_c_in, ns_t_ptr, nullptr, 0, nullptr, Buf, sizeof Buf);
  res_nclose(&State);
  if (N < NS_HFIXEDSZ)
    return false;
  Query.assign(Buf, Buf + N);
  return true;
}

bool ParseDnsPtrReply(std::span<const std::uint8_t> Reply, std::uint16_t Id, std::string& Name)
{
  Name.clear();
  if (Reply.size() > std::size_t(INT_MAX))
    return false;
  ns_msg Msg;
  if (ns_initparse(Reply.data(), int(Reply.size()), &Msg) != 0)
    return false;
  if (ns_msg_id(Msg) != Id || !ns_msg_getflag(Msg, ns_f_qr) || ns_msg_getflag(Msg, ns_f_rcode) != ns_r_noerror)
    return false;
  const int Count = ns_msg_count(Msg, ns_s_an);
  for (int I = 0; I < Count; ++I) {
    ns_rr Rr;
    if (ns_parserr(&Msg, ns_s_an, I, &Rr) != 0)
      return false;
    if (ns_rr_type(Rr) != ns_t_ptr)
      continue;
    char Text[NS_MAXDNAME];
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
  bool AtEnd() const { return FPos >= FData.size(); }

  bool Read(std::uint8_t& Tag, std::span<const std::uint8_t>& Content)
  {
    if (FData.size() - FPos < 2)
      return false;
    Tag = FData[FPos++];
    std::size_t Len = FData[FPos++];
    if (Len & 0x80) {
      const std::size_t Bytes = Len & 0x7F;
      if (Bytes == 0 || Bytes > 4 || FData.size() - FPos < Bytes)
        return false;
      Len = 0;
      for (std::size_t I = 0; I < Bytes; ++I)
        Len = Len << 8 | FData[FPos++];
    }
    if (Len > FData.size() - FPos)
      return false;
    Content = FData.subspan(FPos, Len);
    FPos += Len;
    return true;
  }

  bool Expect(std::uint8_t Tag, std::span<const std::uint8_t>& Content)
  {
    std::uint8_t Got = 0;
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
      if (C.empty() || C.size() > 9)
        return {};
      std::uint64_t V = 0;
      for (const std::uint8_t B : C)
        V = V << 8 | B;
      return std::to_string(V);
    }
    default:
      return {};
  }
}

} // namespace

std::vector<std::uint8_t> BuildSnmpSysNameRequest(std::int32_t RequestId, std::string_view Community)
{
  std::vector<std::uint8_t> VarBind;
  BerAppend(VarBind, 0x06, SysNameOid);
  BerAppend(VarBind, 0x05, {});
  std::vector<std::uint8_t> VarBinds;
  BerAppend(VarBinds, 0x30, VarBind);

  std::vector<std::uint8_t> Pdu = BerInteger(RequestId);
  for (const std::uint8_t B : {0x02, 0x01, 0x00, 0x02, 0x01, 0x00}) // error status, error index
    Pdu.push_back(B);
  BerAppend(Pdu, 0x30, VarBinds);

  std::vector<std::uint8_t> Message = BerInteger(0); // version 1
  BerAppend(Message, 0x04, {reinterpret_cast<const std::uint8_t*>(Community.data()), Community.size()});
  BerAppend(Message, 0xA0, Pdu);
  std::vector<std::uint8_t> Out;
  BerAppend(Out, 0x30, Message);
  return Out;
}

bool ParseSnmpSysNameReply(std::span<const std::uint8_t> Reply, std::int32_t RequestId, std::string& Name)
{
  Name.clear();
  std::span<const std::uint8_t> C;
  if (!TBerReader(Reply).Expect(0x30, C))
    return false;
  TBerReader Message(C);
  std::int64_t Version = -1;
  if (!Message.Expect(0x02, C) || !BerToInt64(C, Version) || Version != 0)
    return false;
  if (!Message.Expect(0x04, C)) // community
    return false;
  if (!Message.Expect(0xA2, C)) // GetResponse
    return false;
  TBerReader Pdu(C);
  std::int64_t Id = 0, Status = -1, Index = 0;
  if (!Pdu.Expect(0x02, C) || !BerToInt64(C, Id) || Id != RequestId)
    return false;
  if (!Pdu.Expect(0x02, C) || !BerToInt64(C, Status) || Status != 0)
    return false;
  if (!Pdu.Expect(0x02, C) || !BerToInt64(C, Index))
    return false;
  if (!Pdu.Expect(0x30, C))
    return false;
  TBerReader VarBinds(C);
  bool Any = false, Found = false;
  std::string Value;
  while (!VarBinds.AtEnd()) {
    if (!VarBinds.Expect(0x30, C))
      return false;
    TBerReader VarBind(C);
    std::span<const std::uint8_t> Oid, Data;
    std::uint8_t Tag = 0;
    if (!VarBind.Expect(0x06, Oid) || !VarBind.Read(Tag, Data))
      return false;
    if (!Found && std::ranges::equal(Oid, std::span<const std::uint8_t>(SysNameOid))) {
      Value = BerValueText(Tag, Data);
      Found = true;
    }
    Any = true;
  }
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
    if (Ch == '\r' || Ch == '\n') {
      Text.append(Body.substr(Start, I - Start));
      Text += "\r\n";
      I += (Ch == '\r' && I + 1 < Body.size() && Body[I + 1] == '\n') ? 2 : 1;
      Start = I;
    } else {
      ++I;
    }
  }
  if (Start < Body.size()) {
    Text.append(Body.substr(Start));
    Text += "\r\n";
  }
  return Text;
}

std::size_t FindNoCase(std::string_view Text, std::string_view Tag)
{
  const auto It = std::search(Text.begin(), Text.end(), Tag.begin(), Tag.end(), [](char A, char B) {
    const auto Up = [](char C) { return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C; };
    return Up(A) == Up(B);
  });
  return It == Text.end() ? std::string_view::npos : std::size_t(It - Text.begin());
}

std::string_view TrimView(std::string_view V)
{
  while (!V.empty() && std::uint8_t(V.front()) <= ' ')
    V.remove_prefix(1);
  while (!V.empty() && std::uint8_t(V.back()) <= ' ')
    V.remove_suffix(1);
  return V;
}

// Drops a UTF-8 sequence that a byte limit cut short.
std::string_view DropCutSequence(std::string_view V)
{
  for (std::size_t Back = 1; Back <= 4 && Back <= V.size(); ++Back) {
    const auto B = std::uint8_t(V[V.size() - Back]);
    if ((B & 0xC0) == 0x80)
      continue; // continuation byte
    const std::size_t Need = B >= 0xF0 ? 4 : B >= 0xE0 ? 3 : B >= 0xC0 ? 2 : 1;
    return Need > Back ? V.substr(0, V.size() - Back) : V;
  }
  return V;
}

} // namespace

bool ExtractHtmlTitle(std::string_view Body, std::string& Title)
{
  Title.clear();
  const std::string Text = JoinLinesCrLf(Body);
  const std::size_t P1 = FindNoCase(Text, "<TITLE>");
  const std::size_t P2 = FindNoCase(Text, "</TITLE>");
  if (P1 == std::string::npos || P2 == std::string::npos)
    return false;
  constexpr std::ptrdiff_t MaxTitle = 32;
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
    if (Name[I] != '\\' || I + 1 >= Name.size()) {
      Out += Name[I];
      continue;
    }
    const auto Digit = [&](std::size_t At) { return At < Name.size() && Name[At] >= '0' && Name[At] <= '9'; };
    if (Digit(I + 1) && Digit(I + 2) && Digit(I + 3)) {
      const int Value = (Name[I + 1] - '0') * 100 + (Name[I + 2] - '0') * 10 + (Name[I + 3] - '0');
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

// ---------------------------------------------------------------------------------------------
// The probe's steps

void RunProbe(const TProbeSteps& Steps, TProbeResult& Result)
{
  Result.Answers = {};
  const auto Start = std::chrono::steady_clock::now();
  for (std::int32_t Attempt = 1; Attempt <= 2; ++Attempt) {
    bool Echoed = false;
    if (!Steps.Terminated()) {
      std::uint32_t RoundTrip = 0;
      if (Steps.Ping(Attempt * 1000, RoundTrip)) {
        Result.PingTime = std::int32_t(RoundTrip);
        Result.Answers.Include(paPing);
        Echoed = true;
      }
    }
    // Without an echo reply, a neighbour entry confirmed before this probe began may belong to
    // a device that has just left: only a newer confirmation, or one asked for now, counts.
    if (!Steps.Terminated() && Steps.ResolveMAC(Result.MAC, Echoed ? std::chrono::steady_clock::time_point{} : Start))
      Result.Answers.Include(paArp);
    if (!Result.Answers.Empty())
      break;
  }
  if (Result.Answers.Empty() || Steps.Terminated())
    return;

  std::string Name;
  bool Found = false;
  for (const auto* Query : {&Steps.NetBIOSName, &Steps.MdnsName, &Steps.SnmpName, &Steps.ReverseName}) {
    if (Found || Steps.Terminated())
      break;
    Found = (*Query)(Name);
  }
  if (Found)
    Result.HostName = CleanNetworkName(Name);

  if (!Steps.Terminated() && Result.Answers.Contains(paPing)) {
    std::string Title;
    if (Steps.HttpTitle(Title, Result.WebPort) && Result.HostName.empty())
      Result.HostName = CleanNetworkName(Title);
  }

  // A stopped scan waits for nobody, not even the recognition services.
  if (Steps.Identify && !Steps.Terminated())
    Result.DeviceId = Steps.Identify(Result.MAC, Result.HostName);
}

// ---------------------------------------------------------------------------------------------
// Network clients of the probe

namespace {

using TClock = std::chrono::steady_clock;

// How often a blocking wait looks at its cancel check.
constexpr auto CancelPoll = std::chrono::milliseconds(250);

class TUdpSocket
{
public:
  // A UDP socket whose peer is IP:Port; the system chooses the local port.
  TUdpSocket(const TIPAddr& IP, std::uint16_t Port)
  {
    const TSockInfo Peer(IP, Port);
    if (Peer.AddrLen == 0)
      return;
    FFd = ::socket(IP.AddrType == atIPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (FFd >= 0 && ::connect(FFd, Peer.SockAddr(), socklen_t(Peer.AddrLen)) != 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;
  ~TUdpSocket()
  {
    if (FFd >= 0)
      ::close(FFd);
  }

  bool Send(std::span<const std::uint8_t> Data)
  {
    return FFd >= 0 && ::send(FFd, Data.data(), Data.size(), MSG_NOSIGNAL) == ssize_t(Data.size());
  }

  // One datagram within Timeout ms; false on time-out, a socket error (port unreachable) or
  // once Cancel says so.
  bool Receive(std::vector<std::uint8_t>& Data, int Timeout, const TCancel& Cancel)
  {
    Data.clear();
    if (FFd < 0)
      return false;
    const auto Deadline = TClock::now() + std::chrono::milliseconds(Timeout);
    for (;;) {
      if (Cancel && Cancel())
        return false;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
      if (Left.count() <= 0)
        return false;
      pollfd P{FFd, POLLIN, 0};
      const int R = ::poll(&P, 1, int(std::min(Left, std::chrono::duration_cast<std::chrono::milliseconds>(CancelPoll)).count()));
      if (R < 0 && errno != EINTR)
        return false;
      if (R <= 0)
        continue;
      Data.resize(65536);
      const ssize_t N = ::recv(FFd, Data.data(), Data.size(), MSG_DONTWAIT);
      if (N < 0) {
        Data.clear();
        if (errno == EAGAIN || errno == EINTR)
          continue;
        return false;
      }
      Data.resize(std::size_t(N));
      return true;
    }
  }

private:
  int FFd = -1;
};

std::uint32_t RandomId()
{
  thread_local std::mt19937 Gen{std::random_device{}()};
  return Gen();
}

constexpr int QueryTimeout = 1000;

// A page larger than this is cut off; the title sits near its top.
constexpr std::size_t MaxBody = 1024 * 1024;

// GET over HTTP/1.0 without following redirects until Deadline; false when no status came back.
bool HttpGet(const std::string& Url, TClock::time_point Deadline, const TCancel& Cancel, long& Status, std::string& Body)
{
  Status = 0;
  Body.clear();
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  if (Left <= 0)
    return false;
  TCurlEasy Curl;
  CURL* C = Curl.Get();
  curl_easy_setopt(C, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(C, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(C, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(C, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(C, CURLOPT_PROXY, ""); // the probe talks to the host itself
  curl_easy_setopt(C, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
  // No data for 10 s ends the request; the deadline ends a server that trickles.
  curl_easy_setopt(C, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(C, CURLOPT_LOW_SPEED_TIME, 10L);
  curl_easy_setopt(C, CURLOPT_TIMEOUT_MS, long(Left));
  curl_easy_setopt(C, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; Corvane/" CORVANE_VERSION ")");
  Curl.CollectBody(MaxBody);
  if (Cancel)
    Curl.SetCancel(Cancel);
  const CURLcode Result = Curl.Perform();
  if (Result != CURLE_OK && !(Result == CURLE_WRITE_ERROR && Curl.BodyFull()))
    return false;
  Status = Curl.ResponseCode();
  if (Status <= 0)
    return false;
  Body = Curl.TakeBody();
  return true;
}

} // namespace

bool FetchHttpTitle(const TIPAddr& IP, std::chrono::milliseconds Budget, const TCancel& Cancel, std::string& Title,
                    std::uint16_t& WebPort)
{
  Title.clear();
  try {
    const auto Deadline = TClock::now() + Budget;
    const std::string Host = IPToHostStr(IP);
    long Status = 0;
    std::string Body;
    if (!HttpGet("http://" + Host, Deadline, Cancel, Status, Body))
      return false;
    if (IsWebServerStatus(Status)) {
      WebPort = 80;
    } else if (Status == 403 || Status == 404) {
      for (const std::uint16_t Port : {std::uint16_t(8000), std::uint16_t(8080)}) {
        const bool Ok = HttpGet("http://" + Host + ':' + std::to_string(Port), Deadline, Cancel, Status, Body);
        if (Ok && IsWebServerStatus(Status)) {
          WebPort = Port;
          break;
        }
      }
    }
    if (Status != 200)
      return false;
    return ExtractHtmlTitle(Body, Title);
  } catch (...) {
    Title.clear();
    return false;
  }
}

bool QueryReverseName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel)
{
  Name.clear();
  // getnameinfo cannot be interrupted and may wait on slow name servers for many seconds: it runs
  // on a helper thread, which a probe told to stop leaves behind. The helper owns what it uses
  // and ends on its own.
  struct TShared
  {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Ok = false;
    std::string Name;
  };
  auto Shared = std::make_shared<TShared>();
  try {
    std::thread([Shared, IP] {
      std::string Found;
      bool Ok = false;
      try {
        Ok = THostInfo::CreatePlatform()->ResolveAddress(IP, Found, true);
      } catch (...) {
        Ok = false;
      }
      const std::lock_guard Guard(Shared->Lock);
      Shared->Finished = true;
      Shared->Ok = Ok;
      Shared->Name = std::move(Found);
      Shared->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: ask on this one.
    const bool Ok = THostInfo::CreatePlatform()->ResolveAddress(IP, Name, true);
    if (Ok)
      Name = DecodeResolverEscapes(Name);
    return Ok;
  }
  std::unique_lock Guard(Shared->Lock);
  while (!Shared->Done.wait_for(Guard, CancelPoll, [&] { return Shared->Finished; }))
    if (Cancel && Cancel())
      return false;
  if (!Shared->Ok)
    return false;
  Name = DecodeResolverEscapes(Shared->Name);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TWorkerThread

TWorkerThread::TWorkerThread(const TIPAddr& IP, bool ResolveVendor) : TThread(StackSize), FIP(IP), FResolveVendor(ResolveVendor)
{
}

TWorkerThread::~TWorkerThread()
{
  TerminateAndWait();
}

TProbeSteps TWorkerThread::Steps()
{
  TProbeSteps S;
  S.Terminated = [this] { return Terminated(); };
  S.Ping = [this](std::int32_t Timeout, std::uint32_t& RoundTrip) { return ::Ping(FIP, Timeout, RoundTrip); };
  S.ResolveMAC = [this](THWAddr& MAC, std::chrono::steady_clock::time_point Since) {
    return ::ResolveMAC(FIP, MAC, Since);
  };
  S.NetBIOSName = [this](std::string& Name) { return QueryNetBIOSName(Name); };
  S.MdnsName = [this](std::string& Name) { return QueryMdnsName(Name); };
  S.SnmpName = [this](std::string& Name) { return QuerySnmpName(Name); };
  S.ReverseName = [this](std::string& Name) { return QueryReverseName(FIP, Name, [this] { return Terminated(); }); };
  S.HttpTitle = [this](std::string& Title, std::uint16_t& WebPort) { return QueryHttpTitle(Title, WebPort); };
  if (FResolveVendor)
    S.Identify = [this](const THWAddr& MAC, const std::string& Name) -> std::unique_ptr<TDeviceId> {
      if (!NetIdentifier)
        return nullptr;
      return NetIdentifier->Identify(MAC, Name, [this] { return Terminated(); });
    };
  return S;
}

void TWorkerThread::Execute()
{
  TProbeResult Result;
  try {
    RunProbe(Steps(), Result);
  } catch (...) {
    // A probe reports what it found so far and nothing else.
  }
  FAnswers = Result.Answers;
  FMAC = Result.MAC;
  FHostName = std::move(Result.HostName);
  FWebPort = Result.WebPort;
  FPingTime = Result.PingTime;
  FDeviceId = std::move(Result.DeviceId);
}

bool TWorkerThread::QueryNetBIOSName(std::string& Name)
{
  Name.clear();
  try {
    const TCancel Cancel = [this] { return Terminated(); };
    TUdpSocket Sock(FIP, 137);
    if (!Sock.Send(NetBIOSNodeStatusRequest()))
      return false;
    // Collect until a second passes without a datagram. A peer that keeps sending is cut off by
    // the size and time caps, which a real reply never reaches.
    constexpr std::size_t MaxReply = 64 * 1024;
    const auto GiveUp = TClock::now() + std::chrono::milliseconds(3000);
    std::vector<std::uint8_t> Reply, Datagram;
    while (Reply.size() < MaxReply) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(GiveUp - TClock::now()).count();
      if (Left <= 0 || !Sock.Receive(Datagram, int(std::min<long long>(Left, QueryTimeout)), Cancel))
        break;
      Reply.insert(Reply.end(), Datagram.begin(), Datagram.begin() + std::ptrdiff_t(std::min(Datagram.size(), MaxReply - Reply.size())));
    }
    return !Terminated() && ParseNetBIOSNodeStatus(Reply, Name);
  } catch (...) {
    Name.clear();
    return false;
  }
}

bool TWorkerThread::QueryMdnsName(std::string& Name)
{
  Name.clear();
  std::vector<std::uint8_t> Query;
  if (!BuildPtrQuery(ReverseLookupName(FIP), Query))
    return false;
  const auto Id = std::uint16_t(Query[0] << 8 | Query[1]);
  TUdpSocket Sock(FIP, 5353);
  std::vector<std::uint8_t> Reply;
  if (!Sock.Send(Query) || !Sock.Receive(Reply, QueryTimeout, [this] { return Terminated(); }) ||
      !ParseDnsPtrReply(Reply, Id, Name))
    return false;
  Name = DecodeResolverEscapes(Name);
  return true;
}

bool TWorkerThread::QuerySnmpName(std::string& Name)
{
  Name.clear();
  const auto Id = std::int32_t(RandomId() & 0x7FFFFFFF);
  TUdpSocket Sock(FIP, 161);
  std::vector<std::uint8_t> Reply;
  return Sock.Send(BuildSnmpSysNameRequest(Id, "public")) &&
         Sock.Receive(Reply, QueryTimeout, [this] { return Terminated(); }) && ParseSnmpSysNameReply(Reply, Id, Name);
}

bool TWorkerThread::QueryHttpTitle(std::string& Title, std::uint16_t& WebPort)
{
  return FetchHttpTitle(FIP, TitleBudget, [this] { return Terminated(); }, Title, WebPort);
}
