#pragma once
// Online device recognition: asks two web services what kind of device owns a MAC address and
// caches their answers in memory and, for a month, in an SQLite file.

#include "General.SQLiteDB.h"
#include "NetUtil.h"
#include "RTL.Classes.h"
#include "RTL.Thread.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// Where a result came from: service A, service B, the cache file, the memory cache.
enum TDataSource { dsDemo, dsLive, dsDisk, dsMemory };

const char* DataSourceName(TDataSource Source);

class TDeviceId : public TPersistent
{
public:
  std::string Kind;
  std::string Brand;
  std::string Model;
  std::string OsName;
  std::string TypeName;
  TDataSource DataSource = dsDemo;

  std::string ClassName() const override { return "TDeviceId"; }
  std::string ToString() const override;
  // Fills another TDeviceId; any other target raises EInvalidCast "Unsupported target".
  void AssignTo(TPersistent& Dest) const override;
  bool IsEmpty() const;
};

// The recognition cache file: table MAPPING, shared by the probe threads under its lock.
class TNetDb : public TSQLiteDBEx
{
public:
  // Built through TSQLiteDB::Create<TNetDb>(FileName), which runs CreateSchema.
  TNetDb(TCreateKey Key, const std::string& FileName) : TSQLiteDBEx(Key, FileName) {}

protected:
  void CreateSchema() override;
};

// Where the two services are. Service B's address is a format whose first "%s" takes the MAC
// and whose second takes the short host name. An empty address is never asked.
struct TNetIdServices
{
  std::string ServiceA;
  std::string ServiceB;
  // CA bundle that verifies the servers; empty means the system's CA store.
  std::string CAFile;

  // The addresses built into the program (empty unless configured at build time).
  static TNetIdServices BuiltIn();
};

class TNetId
{
public:
  // FileName is the cache file; when it cannot be opened or set up the cache lives in memory.
  explicit TNetId(const std::string& FileName);
  TNetId(const std::string& FileName, TNetIdServices Services);
  ~TNetId();
  TNetId(const TNetId&) = delete;
  TNetId& operator=(const TNetId&) = delete;

  // The device kind for MAC, or none. Safe to call from many threads at once: at most one web
  // request is in flight at any time. Once Cancel returns true the call gives up within a
  // quarter of a second (waiting for its turn) or about a second (during a request), with none.
  std::unique_ptr<TDeviceId> Identify(const THWAddr& MAC, const std::string& HostName, const TCancel& Cancel = {});

  // Set once service B has answered; service A is not asked again in this process.
  bool LiveOnly() const { return FLiveOnly.load(); }
  const std::string& CacheFileName() const;

  // The result built from a service's reply body: the "recognition" or "mac" object for dsDemo,
  // the root for dsLive. None when the body is not JSON or (service A) holds neither key.
  static std::unique_ptr<TDeviceId> DeviceIdFromReply(const std::string& Body, TDataSource Source);
  static std::unique_ptr<TDeviceId> DeviceIdFromJson(const nlohmann::ordered_json& Node,
                                                     TDataSource Source);
  static nlohmann::ordered_json DeviceIdToJson(const TDeviceId& Id);
  // Compact JSON text as stored in the cache: {} for an id without fields.
  static std::string DeviceIdToText(const TDeviceId& Id);
  static std::string ShortHostName(const std::string& HostName);

private:
  struct TWebClient;

  std::unique_ptr<TDeviceId> LookupCache(const THWAddr& MAC);
  void StoreResult(const THWAddr& MAC, const TDeviceId& Id);
  std::unique_ptr<TDeviceId> QueryServiceA(const THWAddr& MAC, const std::string& ShortName, const TCancel& Cancel);
  std::unique_ptr<TDeviceId> QueryServiceB(const THWAddr& MAC, const std::string& ShortName, const TCancel& Cancel);
  // Takes Lock, giving up when Cancel says so; false then.
  bool LockWeb(std::unique_lock<std::timed_mutex>& Guard, const TCancel& Cancel);

  std::unique_ptr<TNetDb> Db;
  std::atomic<bool> FLiveOnly{false};
  // Answer JSON text by MAC, filled from cache-file reads; guarded by Db's lock.
  std::unordered_map<THWAddr, std::string> Memory;
  // Held for the whole of every web request; never together with Db's lock.
  std::timed_mutex Lock;
  TNetIdServices FServices;
  // One connection pool per group ("demo", "live"), used only under Lock.
  std::unique_ptr<TWebClient> FDemo;
  std::unique_ptr<TWebClient> FLive;
};

// The process-wide recognition client, created by the main window.
extern std::unique_ptr<TNetId> NetIdentifier;
