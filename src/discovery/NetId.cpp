/*
 * Identifies a device from its MAC and short host name, first from a cache and otherwise from up
 * to two HTTPS services, and stores answers in the SQLite table MAPPING. Identify checks the MAC,
 * then calls LookupCache, which tries an in-memory map and then rows younger than a month. On a
 * miss it asks QueryServiceA, unless service B has already answered once, and then QueryServiceB;
 * StoreResult writes a service's answer back. Each web client keeps its own curl handle and
 * connection pool. One timed mutex lets only one request run at a time across all probe threads,
 * and callers wait for it in steps that watch their cancel test.
 */
#include "NetId.h"

#include "Core.Curl.h"
#include "OSUtil.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include <utility>

#ifndef CORVANE_NETID_SERVICE_A
#define CORVANE_NETID_SERVICE_A ""
#endif
#ifndef CORVANE_NETID_SERVICE_B
#define CORVANE_NETID_SERVICE_B ""
#endif

using nlohmann::ordered_json;

std::unique_ptr<TNetId> NetIdentifier;

namespace {

// Bounds the whole request (connect, TLS, send, answer): a server that trickles its reply
// cannot hold the web lock, and every other probe thread, for longer.
constexpr long WebTimeoutMs = 5000;
// Replies are a few hundred bytes; anything far larger is not an answer.
constexpr std::size_t MaxReplyBytes = 1 << 20;

// Rows older than a month are not matched, but they stay in the table until a new answer replaces
// them.
const char* const CacheLookupSQL =
  "SELECT * FROM MAPPING WHERE MAC = :MAC AND CREATED >= datetime('now', '-1 month')";
// MAC is the primary key, so a new answer replaces the old row and its CREATED time starts again.
const char* const CacheStoreSQL = "INSERT OR REPLACE INTO MAPPING (MAC, RESULT) VALUES (:MAC, :RESULT)";

// Locally administered and zero MACs name no product, so nobody is asked about them.
bool IsRefusedMAC(const THWAddr& MAC)
{
  // Bit 0x02 of the first byte is the locally administered bit, so any MAC whose first byte has it
  // set, such as 02 or 06, is refused.
  return (GetMACByte(MAC, 0) & 0x02) != 0 || MACToUInt64(MAC) == 0;
}

// Decodes standard base64. Each character adds six bits, and each time eight or more bits are
// pending one byte is emitted, so two characters give one byte with four bits left over. The first
// '=' ends decoding; any character outside the alphabet, whitespace included, makes the whole
// result empty.
std::string DecodeBase64(const std::string& Text)
{
  std::string Out;
  std::uint32_t Bits = 0;
  int Count = 0;
  for (char C : Text) {
    int V;
    if (C >= 'A' && C <= 'Z')
      V = C - 'A';
    else if (C >= 'a' && C <= 'z')
      V = C - 'a' + 26;
    else if (C >= '0' && C <= '9')
      V = C - '0' + 52;
    else if (C == '+')
      V = 62;
    else if (C == '/')
      V = 63;
    else if (C == '=')
      break;
    else
      return {};
    Bits = (Bits << 6) | static_cast<std::uint32_t>(V);
    Count += 6;
    if (Count >= 8) {
      Count -= 8;
      Out.push_back(static_cast<char>((Bits >> Count) & 0xFF));
    }
  }
  return Out;
}

std::string UrlEscape(CURL* Handle, const std::string& Text)
{
  // curl_easy_escape allocates the result, which must be released with curl_free. A null return is
  // raised as bad_alloc, which the caller's catch turns into no answer.
  std::unique_ptr<char, decltype(&curl_free)> Escaped(
    curl_easy_escape(Handle, Text.c_str(), static_cast<int>(Text.size())), &curl_free);
  if (!Escaped)
    throw std::bad_alloc();
  return Escaped.get();
}

// Service B's address: each "%s" takes the next value, "%%" is a percent sign.
std::string FormatAddress(const std::string& Format, const std::string& First, const std::string& Second)
{
  std::string Out;
  int Used = 0;
  // For example, the format "x/%s/%s?y=%%" with the values M and N gives "x/M/N?y=%". A third "%s"
  // adds nothing, and a '%' at the very end is copied as it stands.
  for (std::size_t I = 0; I < Format.size(); ++I) {
    if (Format[I] == '%' && I + 1 < Format.size()) {
      if (Format[I + 1] == 's') {
        Out += Used == 0 ? First : Used == 1 ? Second : std::string();
        ++Used;
        ++I;
        continue;
      }
      if (Format[I + 1] == '%') {
        Out += '%';
        ++I;
        continue;
      }
    }
    Out += Format[I];
  }
  return Out;
}

std::string TextOf(const ordered_json& Node, const char* Key, const char* Fallback = nullptr)
{
  if (!Node.is_object())
    return {};
  auto It = Node.find(Key);
  // The fallback key is tried only when the first key is absent, not when the first holds a
  // non-string.
  if (It == Node.end() && Fallback)
    It = Node.find(Fallback);
  if (It == Node.end() || !It->is_string())
    return {};
  return It->get<std::string>();
}

// Writes with no indentation and without forcing ASCII, and replaces invalid UTF-8 instead of
// throwing.
std::string CompactText(const ordered_json& Node)
{
  // Host names come off the network; a stray byte must not lose the request or the entry.
  return Node.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace

const char* DataSourceName(TDataSource Source)
{
  switch (Source) {
  case dsDemo: return "dsDemo";
  case dsLive: return "dsLive";
  case dsDisk: return "dsDisk";
  case dsMemory: return "dsMemory";
  }
  return "";
}

// ---- TDeviceId -----------------------------------------------------------------------------

std::string TDeviceId::ToString() const
{
  return "Kind: " + Kind + ", Brand: " + Brand + ", Model: " + Model + ", OsName: " + OsName +
         ", TypeName: " + TypeName + ", DataSource: " + DataSourceName(DataSource) +
         ", IsEmpty: " + (IsEmpty() ? "True" : "False");
}

void TDeviceId::AssignTo(TPersistent& Dest) const
{
  // Raises EInvalidCast unless Dest is a TDeviceId or derived from one.
  auto* Target = dynamic_cast<TDeviceId*>(&Dest);
  if (!Target)
    throw EInvalidCast("Unsupported target");
  Target->Kind = Kind;
  Target->Brand = Brand;
  Target->Model = Model;
  Target->OsName = OsName;
  Target->TypeName = TypeName;
  Target->DataSource = DataSource;
}

bool TDeviceId::IsEmpty() const
{
  // DataSource takes no part in emptiness, so an id with only its source set counts as empty.
  return Kind.empty() && Brand.empty() && Model.empty() && OsName.empty() && TypeName.empty();
}

// ---- TNetDb --------------------------------------------------------------------------------

void TNetDb::CreateSchema()
{
  TLockGuard Guard(*this);
  ExecSQL("PRAGMA temp_store = 2");
  ExecSQL("PRAGMA foreign_keys = ON");
  ExecSQL("PRAGMA synchronous = NORMAL");
  ExecSQL("PRAGMA journal_mode = DELETE");
  TSQLiteTransaction Tx(*this);
  ExecSQL("CREATE TABLE IF NOT EXISTS MAPPING (MAC CHAR(12) NOT NULL PRIMARY KEY, "
          "RESULT TEXT NOT NULL, CREATED TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  Tx.Commit();
}

// ---- web client ----------------------------------------------------------------------------

// One easy handle per connection group: its connection cache is the group's keep-alive pool.
struct TNetId::TWebClient
{
  // Runs one HTTPS request; true with the body when the server answered 200. Never raises for
  // network or TLS failures.
  bool Request(const std::string& Url, const std::string* PostBody, const std::string& CAFile, const TCancel& Cancel,
               std::string& Body)
  {
    Body.clear();
    // Clears the previous request's options (which point at its strings) but keeps the pooled
    // connection.
    Curl.Reset();
    CURL* H = Curl.Get();
    // The header list must outlive Perform, so it is owned for the whole call and freed on every
    // return path.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> Headers(nullptr, &curl_slist_free_all);

    // Only a failed URL option fails the request; the results of the other options are not
    // checked.
    bool Ok = curl_easy_setopt(H, CURLOPT_URL, Url.c_str()) == CURLE_OK;
    curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, WebTimeoutMs);
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CAFile.empty())
      curl_easy_setopt(H, CURLOPT_CAINFO, CAFile.c_str());
    if (PostBody) {
      Headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
      if (!Headers)
        return false;
      curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers.get());
      curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(PostBody->size()));
      curl_easy_setopt(H, CURLOPT_POSTFIELDS, PostBody->data());
    } else {
      curl_easy_setopt(H, CURLOPT_HTTPGET, 1L);
    }
    Curl.CollectBody(MaxReplyBytes);
    if (Cancel)
      Curl.SetCancel(Cancel);
    // A non-200 answer counts as a failure and leaves Body empty.
    if (!Ok || Curl.Perform() != CURLE_OK || Curl.ResponseCode() != 200)
      return false;
    Body = Curl.TakeBody();
    return true;
  }

  TCurlEasy Curl;
};

// ---- TNetId --------------------------------------------------------------------------------

TNetIdServices TNetIdServices::BuiltIn()
{
  // The addresses come base64-encoded from compile-time macros. The empty CAFile means
  // CURLOPT_CAINFO is never set, so curl keeps its own certificate store.
  return {DecodeBase64(CORVANE_NETID_SERVICE_A), DecodeBase64(CORVANE_NETID_SERVICE_B), {}};
}

TNetId::TNetId(const std::string& FileName) : TNetId(FileName, TNetIdServices::BuiltIn()) {}

TNetId::TNetId(const std::string& FileName, TNetIdServices Services)
  : FServices(std::move(Services)), FDemo(std::make_unique<TWebClient>()),
    FLive(std::make_unique<TWebClient>())
{
  try {
    Db = TSQLiteDB::Create<TNetDb>(FileName);
    // The cache names the devices of this network: private to the user, whoever made the file.
    if (FileName != ":memory:")
      MakePrivate(FileName);
  } catch (...) {
    // When the file cannot be opened or made private, the cache lives in memory for this session
    // only.
    Db = TSQLiteDB::Create<TNetDb>(":memory:");
  }
}

TNetId::~TNetId() = default;

const std::string& TNetId::CacheFileName() const
{
  return Db->FileName();
}

bool TNetId::LockWeb(std::unique_lock<std::timed_mutex>& Guard, const TCancel& Cancel)
{
  // Waits in 250 ms slices, so a cancelled caller gives up within about that time. On true, the
  // guard owns the lock until it goes out of scope.
  while (!Guard.try_lock_for(std::chrono::milliseconds(250)))
    if (Cancel && Cancel())
      return false;
  return !(Cancel && Cancel());
}

std::unique_ptr<TDeviceId> TNetId::Identify(const THWAddr& MAC, const std::string& HostName, const TCancel& Cancel)
{
  if (IsRefusedMAC(MAC))
    return nullptr;
  if (auto Cached = LookupCache(MAC))
    return Cached;

  std::unique_ptr<TDeviceId> Result;
  try {
    // The name is cut at its first dot, so "nas.home.lan" is sent as "nas".
    std::string ShortName = ShortHostName(HostName);
    // Once service B has answered, service A is skipped for the rest of this object's life.
    if (!FLiveOnly.load())
      Result = QueryServiceA(MAC, ShortName, Cancel);
    if (!Result) {
      Result = QueryServiceB(MAC, ShortName, Cancel);
      if (Result)
        FLiveOnly.store(true);
    }
    if (Result)
      StoreResult(MAC, *Result);
  } catch (...) {
    // A failed store loses only the cache entry; the answer still goes back.
  }
  return Result;
}

std::unique_ptr<TDeviceId> TNetId::LookupCache(const THWAddr& MAC)
{
  if (IsRefusedMAC(MAC))
    return nullptr;
  try {
    TSQLiteDBEx::TLockGuard Guard(*Db);
    // The memory map is read under the database lock, which serialises it across threads; its
    // entries have no age limit.
    if (auto It = Memory.find(MAC); It != Memory.end())
      return DeviceIdFromJson(ordered_json::parse(It->second), dsMemory);

    std::unique_ptr<TDeviceId> Result;
    TSQLiteStatement Stmt(*Db, CacheLookupSQL);
    Db->BindText("MAC", MACToHex(MAC));
    if (Db->Step()) {
      auto Root = ordered_json::parse(Db->ColumnText("RESULT"));
      Result = DeviceIdFromJson(Root, dsDisk);
      // A disk hit is copied into memory, so later lookups of this MAC skip SQL.
      Memory[MAC] = CompactText(Root);
    }
    Stmt.Finalize();
    return Result;
  } catch (...) {
    // A cache that cannot be read is a miss.
    return nullptr;
  }
}

void TNetId::StoreResult(const THWAddr& MAC, const TDeviceId& Id)
{
  // The memory map is not filled here; the next lookup loads the entry from disk.
  std::string Text = DeviceIdToText(Id);
  TSQLiteDBEx::TLockGuard Guard(*Db);
  TSQLiteStatement Stmt(*Db, CacheStoreSQL);
  Db->BindText("MAC", MACToHex(MAC));
  Db->BindText("RESULT", Text);
  Db->ExecPrepared();
  Stmt.Finalize();
}

std::unique_ptr<TDeviceId> TNetId::QueryServiceA(const THWAddr& MAC, const std::string& ShortName,
                                                 const TCancel& Cancel)
{
  if (FServices.ServiceA.empty())
    return nullptr;
  // The request body is the JSON object {"mac": hex MAC, "hostname": short name}.
  ordered_json Request = ordered_json::object();
  Request["mac"] = MACToHex(MAC);
  Request["hostname"] = ShortName;
  std::string Body = CompactText(Request);

  std::string Reply;
  {
    // The lock is held only around the request; the reply is parsed after the lock is released.
    std::unique_lock Guard(Lock, std::defer_lock);
    if (!LockWeb(Guard, Cancel))
      return nullptr;
    try {
      if (!FDemo->Request(FServices.ServiceA, &Body, FServices.CAFile, Cancel, Reply))
        return nullptr;
    } catch (...) {
      return nullptr;
    }
  }
  return DeviceIdFromReply(Reply, dsDemo);
}

std::unique_ptr<TDeviceId> TNetId::QueryServiceB(const THWAddr& MAC, const std::string& ShortName,
                                                 const TCancel& Cancel)
{
  if (FServices.ServiceB.empty())
    return nullptr;
  std::string Reply;
  {
    std::unique_lock Guard(Lock, std::defer_lock);
    if (!LockWeb(Guard, Cancel))
      return nullptr;
    try {
      CURL* H = FLive->Curl.Get();
      // The pattern's first "%s" takes the escaped hex MAC, and the second takes the escaped short
      // name.
      std::string Url =
        FormatAddress(FServices.ServiceB, UrlEscape(H, MACToHex(MAC)), UrlEscape(H, ShortName));
      if (!FLive->Request(Url, nullptr, FServices.CAFile, Cancel, Reply))
        return nullptr;
    } catch (...) {
      return nullptr;
    }
  }
  return DeviceIdFromReply(Reply, dsLive);
}

std::unique_ptr<TDeviceId> TNetId::DeviceIdFromReply(const std::string& Body, TDataSource Source)
{
  try {
    auto Root = ordered_json::parse(Body);
    // Only service A's reply wraps the fields, under "recognition" or else "mac"; other replies
    // carry them at the top level.
    if (Source != dsDemo)
      return DeviceIdFromJson(Root, Source);
    if (!Root.is_object())
      return nullptr;
    if (auto It = Root.find("recognition"); It != Root.end())
      return DeviceIdFromJson(*It, Source);
    if (auto It = Root.find("mac"); It != Root.end())
      return DeviceIdFromJson(*It, Source);
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TDeviceId> TNetId::DeviceIdFromJson(const ordered_json& Node, TDataSource Source)
{
  // Fields that are missing or not strings stay empty, so a reply without any field still gives an
  // id, one whose IsEmpty is true.
  auto Id = std::make_unique<TDeviceId>();
  Id->DataSource = Source;
  Id->Kind = TextOf(Node, "type");
  Id->Brand = TextOf(Node, "brand");
  Id->Model = TextOf(Node, "model");
  // The underscore key is tried first; cached text uses the hyphen form that DeviceIdToJson
  // writes, which is found as the fallback.
  Id->OsName = TextOf(Node, "os_name", "os-name");
  Id->TypeName = TextOf(Node, "type_name", "type-name");
  return Id;
}

ordered_json TNetId::DeviceIdToJson(const TDeviceId& Id)
{
  ordered_json Node = ordered_json::object();
  // Empty fields are left out, so an id with no fields set is stored as {}.
  auto Put = [&](const char* Key, const std::string& Value) {
    if (!Value.empty())
      Node[Key] = Value;
  };
  Put("type", Id.Kind);
  Put("brand", Id.Brand);
  Put("model", Id.Model);
  Put("os-name", Id.OsName);
  Put("type-name", Id.TypeName);
  return Node;
}

std::string TNetId::DeviceIdToText(const TDeviceId& Id)
{
  return CompactText(DeviceIdToJson(Id));
}

std::string TNetId::ShortHostName(const std::string& HostName)
{
  // When there is no dot, find returns npos and substr keeps the whole name; a leading dot gives
  // an empty name.
  return HostName.substr(0, HostName.find('.'));
}
