#include "Core.ProbeClients.h"

#include "Core.Curl.h"
#include "NetUtil.NameReplies.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <vector>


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
bool QueryNetBIOSName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel)
{
  Name.clear();
  try {
    TUdpSocket Sock(IP, 137);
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
    return !(Cancel && Cancel()) && ParseNetBIOSNodeStatus(Reply, Name);
  } catch (...) {
    Name.clear();
    return false;
  }
}

bool QueryMdnsName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel)
{
  Name.clear();
  std::vector<std::uint8_t> Query;
  if (!BuildPtrQuery(ReverseLookupName(IP), Query))
    return false;
  const auto Id = std::uint16_t(Query[0] << 8 | Query[1]);
  TUdpSocket Sock(IP, 5353);
  std::vector<std::uint8_t> Reply;
  if (!Sock.Send(Query) || !Sock.Receive(Reply, QueryTimeout, Cancel) || !ParseDnsPtrReply(Reply, Id, Name))
    return false;
  Name = DecodeResolverEscapes(Name);
  return true;
}

bool QuerySnmpName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel)
{
  Name.clear();
  const auto Id = std::int32_t(RandomId() & 0x7FFFFFFF);
  TUdpSocket Sock(IP, 161);
  std::vector<std::uint8_t> Reply;
  return Sock.Send(BuildSnmpSysNameRequest(Id, "public")) && Sock.Receive(Reply, QueryTimeout, Cancel) &&
         ParseSnmpSysNameReply(Reply, Id, Name);
}
