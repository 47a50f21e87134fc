// ctest-labels: native
#include "NetId.h"
#include "Wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The local HTTPS server that plays both services, with a certificate from a CA made here.
class TServer
{
public:
  // Temporary folder for the certificates, the request log and each test's cache file; Stop
  // removes all of it.
  fs::path Dir;
  // Passed to clients as the CA to trust. ServerCertificateIsVerified shows that without it no
  // request gets through.
  std::string CAFile;
  // The server appends one JSON object per request here, which Requests reads back.
  std::string LogFile;
  // Stays 0 until the server prints its port; SetUp refuses to run a test without a port.
  int Port = 0;

  void Start()
  {
    // mkdtemp rewrites the X's in place, so the template must be a writable array, not a literal.
    char Template[] = "/tmp/corvane-netid-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    CAFile = (Dir / "ca.pem").string();
    LogFile = (Dir / "requests.log").string();
    std::ofstream(Dir / "ext.cnf")
      << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // Single quotes keep the path as one shell word.
    std::string D = "'" + Dir.string() + "'";
    std::string Ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // Makes a self-signed CA, a server key and request, and signs the server certificate with the
    // CA for 2 days. The output is discarded, and only the exit status is checked.
    std::string Cmd =
      "(cd " + D + " && openssl req -x509" + Ec +
      "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Corvane Test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " && openssl req" + Ec + "-keyout srv.key -out srv.csr -subj '/CN=127.0.0.1'"
      " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem"
      " -days 2 -extfile ext.cnf) >/dev/null 2>&1";
    ASSERT_EQ(std::system(Cmd.c_str()), 0) << "openssl failed";

    // The script is found next to this source file through __FILE__, so the source tree must be
    // present when the test runs.
    fs::path Script = fs::path(__FILE__).parent_path() / "NetIdServer.py";
    std::string Args[] = {"/usr/bin/python3", Script.string(), (Dir / "srv.pem").string(),
                          (Dir / "srv.key").string(), LogFile};
    // Argv points into the buffers of Args, which must stay alive until posix_spawn has run.
    char* Argv[] = {Args[0].data(), Args[1].data(), Args[2].data(), Args[3].data(), Args[4].data(), nullptr};
    // The server's stdin stays open as long as this process lives: it exits when it closes.
    int In[2], Out[2];
    // O_CLOEXEC keeps the pipe ends from leaking into other children. The dup2 actions give the
    // server its own stdin and stdout copies without that flag.
    ASSERT_EQ(pipe2(In, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(Out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, In[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
    int Rc = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv, environ);
    posix_spawn_file_actions_destroy(&Actions);
    // The parent closes the child's ends so that reading Out sees end-of-file if the server dies,
    // and so that only KeepAlive holds the server's stdin open.
    close(In[0]);
    close(Out[1]);
    KeepAlive = In[1];
    ASSERT_EQ(Rc, 0) << "cannot start " << Argv[0];
    // The server prints its port once it listens.
    std::string Line;
    pollfd Poll{Out[0], POLLIN, 0};
    char C;
    // Reads a byte at a time until a newline, a 10 s wait with no byte, end-of-file or an error.
    // For example, "43117\n" gives 43117, while no output gives 0 and fails the assertion.
    while (Line.find('\n') == std::string::npos && poll(&Poll, 1, 10000) > 0 && read(Out[0], &C, 1) == 1)
      Line += C;
    close(Out[0]);
    Port = std::atoi(Line.c_str());
    ASSERT_GT(Port, 0) << "the test server did not start";
  }

  // Closing stdin comes first, since the server exits when it closes. SIGTERM plus waitpid then
  // makes sure the process is gone and reaped. Each step is guarded, so Stop also works after a
  // partial Start.
  void Stop()
  {
    if (KeepAlive >= 0) {
      close(KeepAlive);
      KeepAlive = -1;
    }
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
    if (!Dir.empty())
      fs::remove_all(Dir);
  }

  // The reply name becomes the request path, which picks the server's behaviour for that service.
  std::string Url(const std::string& Reply) const
  {
    return "https://127.0.0.1:" + std::to_string(Port) + "/" + Reply;
  }
  // The two %s are filled by the client with the MAC and the short host name, as the logged paths
  // show.
  std::string LiveUrl(const std::string& Reply) const { return Url(Reply) + "?mac=%s&hostname=%s"; }

  // Re-reads the whole log on each call and skips blank lines; each line must be valid JSON.
  std::vector<json> Requests() const
  {
    std::vector<json> Out;
    std::ifstream In(LogFile);
    for (std::string Line; std::getline(In, Line);)
      if (!Line.empty())
        Out.push_back(json::parse(Line));
    return Out;
  }

private:
  // -1 while no server process runs.
  pid_t Pid = -1;
  // Write end of the server's stdin; -1 once it is closed.
  int KeepAlive = -1;
};

// One server for the whole suite, created in SetUpTestSuite and torn down after the last test.
TServer* Server = nullptr;

THWAddr Mac(const char* Text)
{
  return StrToMAC(Text);
}

// Runs one query against a cache file, for checking and planting rows.
std::vector<std::vector<std::string>> Query(const std::string& File, const std::string& SQL)
{
  sqlite3* Db = nullptr;
  std::vector<std::vector<std::string>> Rows;
  if (sqlite3_open(File.c_str(), &Db) == SQLITE_OK) {
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &Stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(Stmt) == SQLITE_ROW) {
        std::vector<std::string> Row;
        for (int I = 0; I < sqlite3_column_count(Stmt); ++I) {
          auto* Text = sqlite3_column_text(Stmt, I);
          Row.emplace_back(Text ? reinterpret_cast<const char*>(Text) : "");
        }
        Rows.push_back(Row);
      }
    }
    sqlite3_finalize(Stmt);
  }
  sqlite3_close(Db);
  return Rows;
}

// Each test gets a cache file named after it in the server's folder, and sees only the requests
// logged after its SetUp.
class NetIdTest : public ::testing::Test
{
public:
  static void SetUpTestSuite()
  {
    Server = new TServer;
    Server->Start();
  }
  static void TearDownTestSuite()
  {
    Server->Stop();
    delete Server;
    Server = nullptr;
  }

protected:
  void SetUp() override
  {
    ASSERT_GT(Server->Port, 0);
    // Counts the log entries before the test so NewRequests can skip them.
    Seen = Server->Requests().size();
    std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CacheFile = (Server->Dir / (Name + ".DBM")).string();
  }

  // An empty reply name gives an empty address, which leaves that service unused.
  std::unique_ptr<TNetId> Client(const std::string& A, const std::string& B)
  {
    return std::make_unique<TNetId>(CacheFile, TNetIdServices{A.empty() ? "" : Server->Url(A),
                                                              B.empty() ? "" : Server->LiveUrl(B),
                                                              Server->CAFile});
  }

  // Requests made since the test began.
  std::vector<json> NewRequests() const
  {
    auto All = Server->Requests();
    return {All.begin() + static_cast<long>(Seen), All.end()};
  }

  std::size_t Seen = 0;
  std::string CacheFile;
};

} // namespace

// ---- values --------------------------------------------------------------------------------

namespace {
// An unrelated TPersistent subclass, used only as a target that TDeviceId must refuse to be copied
// into.
class TOther : public TPersistent
{
};
} // namespace

// A default TDeviceId is empty with DataSource dsDemo. Setting TypeName alone makes it non-empty.
// Assign into TOther must throw EInvalidCast.
TEST(DeviceId, TextEmptinessAndCopy)
{
  TDeviceId Id;
  EXPECT_TRUE(Id.IsEmpty());
  EXPECT_EQ(Id.ToString(),
            "Kind: , Brand: , Model: , OsName: , TypeName: , DataSource: dsDemo, IsEmpty: True");
  Id.TypeName = "Smartphone";
  EXPECT_FALSE(Id.IsEmpty());
  Id.Kind = "Phone";
  Id.Brand = "Acme";
  Id.Model = "X1";
  Id.OsName = "Android";
  Id.DataSource = dsDisk;
  EXPECT_EQ(Id.ToString(), "Kind: Phone, Brand: Acme, Model: X1, OsName: Android, "
                           "TypeName: Smartphone, DataSource: dsDisk, IsEmpty: False");

  TDeviceId Copy;
  Copy.Assign(Id);
  EXPECT_EQ(Copy.ToString(), Id.ToString());

  TOther Other;
  try {
    Other.Assign(Id);
    FAIL() << "copied into a foreign class";
  } catch (const EInvalidCast& E) {
    EXPECT_STREQ(E.what(), "Unsupported target");
  }
}

// Kind is written as "type". The fields keep the order type, brand, model, os-name, type-name
// whatever order they were set in, and empty fields are left out. Quotes are escaped, while
// non-ASCII text is written as it is.
TEST(DeviceId, JsonTextIsCompactOrderedAndSkipsEmptyFields)
{
  TDeviceId Id;
  EXPECT_EQ(TNetId::DeviceIdToText(Id), "{}");
  Id.TypeName = "Smartphone";
  Id.OsName = "Android";
  Id.Model = "X1";
  Id.Brand = "Äcme \"Co\"";
  Id.Kind = "Phone";
  EXPECT_EQ(TNetId::DeviceIdToText(Id), R"({"type":"Phone","brand":"Äcme \"Co\"","model":"X1",)"
                                        R"("os-name":"Android","type-name":"Smartphone"})");
  Id.Brand.clear();
  Id.Model.clear();
  EXPECT_EQ(TNetId::DeviceIdToText(Id), R"({"type":"Phone","os-name":"Android","type-name":"Smartphone"})");
}

TEST(DeviceId, RepliesOfBothServices)
{
  struct TCase
  {
    const char* Body;
    TDataSource Source;
    bool HasResult;
    const char* Text; // ToString of the result
  };
  // For dsDemo, "recognition" wins over "mac", a null or empty recognition still gives an empty
  // result, and a reply with neither key, an array or broken JSON gives none. For dsLive, an
  // underscored key wins over the hyphenated one even when its value is not a string, non-string
  // values are dropped, and any valid JSON, even [1,2], gives a result.
  const TCase Cases[] = {
    {R"({"recognition":{"type":"Phone","brand":"Acme"},"mac":{"type":"Wrong"}})", dsDemo, true,
     "Kind: Phone, Brand: Acme, Model: , OsName: , TypeName: , DataSource: dsDemo, IsEmpty: False"},
    {R"({"mac":{"type":"Printer","type-name":"Laser"}})", dsDemo, true,
     "Kind: Printer, Brand: , Model: , OsName: , TypeName: Laser, DataSource: dsDemo, IsEmpty: False"},
    {R"({"recognition":{}})", dsDemo, true,
     "Kind: , Brand: , Model: , OsName: , TypeName: , DataSource: dsDemo, IsEmpty: True"},
    {R"({"recognition":null})", dsDemo, true,
     "Kind: , Brand: , Model: , OsName: , TypeName: , DataSource: dsDemo, IsEmpty: True"},
    {R"({"status":"unknown"})", dsDemo, false, ""},
    {R"([{"recognition":{}}])", dsDemo, false, ""},
    {R"({"recognition":{"type":"Phone")", dsDemo, false, ""},
    {"", dsLive, false, ""},
    {R"({"os_name":"RTOS","os-name":"Other","type_name":"Cam","type-name":"X","model":42})", dsLive, true,
     "Kind: , Brand: , Model: , OsName: RTOS, TypeName: Cam, DataSource: dsLive, IsEmpty: False"},
    {R"({"os-name":"Other","type-name":"X","brand":true,"type":["a"]})", dsLive, true,
     "Kind: , Brand: , Model: , OsName: Other, TypeName: X, DataSource: dsLive, IsEmpty: False"},
    {R"({"os_name":7,"os-name":"Other"})", dsLive, true,
     "Kind: , Brand: , Model: , OsName: , TypeName: , DataSource: dsLive, IsEmpty: True"},
    {"[1,2]", dsLive, true,
     "Kind: , Brand: , Model: , OsName: , TypeName: , DataSource: dsLive, IsEmpty: True"},
  };
  for (const auto& C : Cases) {
    auto Id = TNetId::DeviceIdFromReply(C.Body, C.Source);
    ASSERT_EQ(Id != nullptr, C.HasResult) << C.Body;
    if (Id) {
      EXPECT_EQ(Id->ToString(), C.Text) << C.Body;
    }
  }
}

TEST(DeviceId, ShortHostName)
{
  // The name is cut at its first dot: "nas.example.lan" gives "nas" and ".lan" gives "". Trailing
  // spaces are kept as they are.
  const std::pair<const char*, const char*> Cases[] = {
    {"nas.example.lan", "nas"}, {"nas", "nas"}, {".lan", ""}, {"", ""}, {"NAS-01         ", "NAS-01         "},
    {"a.", "a"},
  };
  for (auto [Name, Short] : Cases)
    EXPECT_EQ(TNetId::ShortHostName(Name), Short) << Name;
}

// ---- against the local services -------------------------------------------------------------

TEST_F(NetIdTest, ServiceAReplies)
{
  struct TCase
  {
    const char* Reply;
    const char* Kind;       // expected Kind, nullptr for no result
    TDataSource Source;
    bool AsksB;
  };
  // The first three replies are answered by service A (dsDemo). The last three make the client ask
  // service B, which answers "Camera" (dsLive) and turns on LiveOnly.
  const TCase Cases[] = {
    {"recognition", "Phone", dsDemo, false},
    {"mac", "Printer", dsDemo, false},
    {"emptyrecognition", "", dsDemo, false},
    {"neither", "Camera", dsLive, true},
    {"error", "Camera", dsLive, true},
    {"badjson", "Camera", dsLive, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Reply);
    // Removing the cache and resetting Seen make each case ask the services afresh and count only
    // its own requests.
    fs::remove(CacheFile);
    Seen = Server->Requests().size();
    auto NetId = Client(C.Reply, "live");
    auto Id = NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "nas.lan");
    ASSERT_TRUE(Id);
    EXPECT_EQ(Id->Kind, C.Kind);
    EXPECT_EQ(Id->DataSource, C.Source);
    EXPECT_EQ(NetId->LiveOnly(), C.AsksB);
    auto Requests = NewRequests();
    ASSERT_EQ(Requests.size(), C.AsksB ? 2u : 1u);
    EXPECT_EQ(Requests[0]["method"], "POST");
    if (C.AsksB) {
      EXPECT_EQ(Requests[1]["method"], "GET");
    }
    // One row per MAC, keyed by 12 upper-case hex digits without separators, with RESULT in the
    // same text DeviceIdToText gives.
    auto Rows = Query(CacheFile, "SELECT MAC, RESULT FROM MAPPING");
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0][0], "001A2B3C4D5E");
    EXPECT_EQ(Rows[0][1], TNetId::DeviceIdToText(*Id));
  }
}

// An empty result is cached as "{}" and still counts as a hit: the second call comes from disk and
// sends nothing.
TEST_F(NetIdTest, EmptyRecognitionIsStoredAsEmptyObject)
{
  auto NetId = Client("emptyrecognition", "live");
  auto Id = NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "");
  ASSERT_TRUE(Id);
  EXPECT_TRUE(Id->IsEmpty());
  EXPECT_EQ(Query(CacheFile, "SELECT RESULT FROM MAPPING")[0][0], "{}");
  auto Again = NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "");
  ASSERT_TRUE(Again);
  EXPECT_TRUE(Again->IsEmpty());
  EXPECT_EQ(Again->DataSource, dsDisk);
  EXPECT_EQ(NewRequests().size(), 1u);
}

// When both services fail, nothing is returned, nothing is stored, and LiveOnly stays off.
TEST_F(NetIdTest, NoAnswerFromEitherServiceGivesNoneAndStoresNothing)
{
  auto NetId = Client("error", "error");
  EXPECT_FALSE(NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "nas"));
  EXPECT_FALSE(NetId->LiveOnly());
  EXPECT_EQ(NewRequests().size(), 2u);
  EXPECT_TRUE(Query(CacheFile, "SELECT * FROM MAPPING").empty());
  // A reply of B that is not JSON is no answer either.
  auto Bad = Client("", "badjson");
  EXPECT_FALSE(Bad->Identify(Mac("00:1A:2B:3C:4D:5F"), "nas"));
  EXPECT_FALSE(Bad->LiveOnly());
}

// A POST to A carries the short name in a JSON body, while a GET to B percent-encodes it: space, &
// and = become %20, %26 and %3D. Equal client ports show that the calls of one service reuse one
// connection.
TEST_F(NetIdTest, RequestsCarryTheShortNameAndShareOneConnectionPerGroup)
{
  auto NetId = Client("neither", "live");
  ASSERT_TRUE(NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "my host&x=1.example.lan"));
  // LiveOnly is set now: the second MAC goes to B alone.
  ASSERT_TRUE(NetId->Identify(Mac("00:1A:2B:3C:4D:60"), ".hidden"));
  auto NetIdA = Client("recognition", "");
  ASSERT_TRUE(NetIdA->Identify(Mac("00:1A:2B:3C:4D:61"), "one"));
  ASSERT_TRUE(NetIdA->Identify(Mac("00:1A:2B:3C:4D:62"), "two"));

  auto R = NewRequests();
  ASSERT_EQ(R.size(), 5u);
  EXPECT_EQ(R[0]["method"], "POST");
  EXPECT_EQ(R[0]["path"], "/neither");
  EXPECT_EQ(R[0]["body"], R"({"mac":"001A2B3C4D5E","hostname":"my host&x=1"})");
  EXPECT_EQ(R[0]["content_type"], "application/json");
  EXPECT_EQ(R[1]["method"], "GET");
  EXPECT_EQ(R[1]["path"], "/live?mac=001A2B3C4D5E&hostname=my%20host%26x%3D1");
  EXPECT_EQ(R[1]["body"], "");
  EXPECT_EQ(R[2]["path"], "/live?mac=001A2B3C4D60&hostname=");
  EXPECT_EQ(R[2]["port"], R[1]["port"]) << "the live group opened a second connection";
  EXPECT_EQ(R[3]["body"], R"({"mac":"001A2B3C4D61","hostname":"one"})");
  EXPECT_EQ(R[4]["port"], R[3]["port"]) << "the demo group opened a second connection";
}

// Once B has answered for A, later MACs go to B alone, so requests 3 and 4 are both GETs.
TEST_F(NetIdTest, LiveOnlyStopsAskingServiceA)
{
  auto NetId = Client("neither", "live");
  ASSERT_TRUE(NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "a"));
  ASSERT_TRUE(NetId->LiveOnly());
  for (const char* M : {"00:1A:2B:3C:4D:70", "00:1A:2B:3C:4D:71"}) {
    auto Id = NetId->Identify(Mac(M), "b");
    ASSERT_TRUE(Id);
    EXPECT_EQ(Id->DataSource, dsLive);
  }
  auto R = NewRequests();
  ASSERT_EQ(R.size(), 4u);
  EXPECT_EQ(R[2]["method"], "GET");
  EXPECT_EQ(R[3]["method"], "GET");
}

// The first call asks the service; the next is served from the stored row, and later ones from
// memory. A new client on the same file starts from disk, so only one request is sent in all.
TEST_F(NetIdTest, CacheAnswersFromDiskThenMemoryAndAcrossRuns)
{
  auto NetId = Client("recognition", "live");
  const auto M = Mac("00:1A:2B:3C:4D:5E");
  std::vector<TDataSource> Sources;
  for (int I = 0; I < 4; ++I) {
    auto Id = NetId->Identify(M, "nas");
    ASSERT_TRUE(Id);
    EXPECT_EQ(Id->Kind, "Phone");
    EXPECT_EQ(Id->OsName, "Android");
    Sources.push_back(Id->DataSource);
  }
  EXPECT_EQ(Sources, (std::vector<TDataSource>{dsDemo, dsDisk, dsMemory, dsMemory}));
  NetId.reset();

  auto Next = Client("recognition", "live");
  auto Id = Next->Identify(M, "nas");
  ASSERT_TRUE(Id);
  EXPECT_EQ(Id->DataSource, dsDisk);
  EXPECT_EQ(Id->TypeName, "Smartphone");
  EXPECT_EQ(NewRequests().size(), 1u);
}

// The planted rows are 40 and 20 days old. Only the 40-day-old one is asked for again, and its row
// is replaced with a fresh CREATED time.
TEST_F(NetIdTest, RowsOlderThanAMonthAreAskedAgainAndReplaced)
{
  // Making and dropping a client creates the cache file with its MAPPING table, so rows can be
  // planted.
  Client("", "").reset(); // creates the cache file
  const char* Plant = "INSERT INTO MAPPING (MAC, RESULT, CREATED) VALUES "
                      "('001A2B3C4D5E', '{\"type\":\"Old\"}', datetime('now', '-40 days')), "
                      "('001A2B3C4D5F', '{\"type\":\"Recent\"}', datetime('now', '-20 days'))";
  Query(CacheFile, Plant);
  ASSERT_EQ(Query(CacheFile, "SELECT * FROM MAPPING").size(), 2u);

  auto NetId = Client("recognition", "");
  auto Recent = NetId->Identify(Mac("00:1A:2B:3C:4D:5F"), "");
  ASSERT_TRUE(Recent);
  EXPECT_EQ(Recent->Kind, "Recent");
  EXPECT_EQ(Recent->DataSource, dsDisk);
  EXPECT_TRUE(NewRequests().empty());

  auto Fresh = NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "");
  ASSERT_TRUE(Fresh);
  EXPECT_EQ(Fresh->Kind, "Phone");
  EXPECT_EQ(Fresh->DataSource, dsDemo);
  EXPECT_EQ(NewRequests().size(), 1u);
  auto Rows = Query(CacheFile, "SELECT RESULT, CREATED >= datetime('now', '-1 minute') FROM MAPPING "
                               "WHERE MAC = '001A2B3C4D5E'");
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Rows[0][0], R"({"type":"Phone","brand":"Acme","model":"X1","os-name":"Android","type-name":"Smartphone"})");
  EXPECT_EQ(Rows[0][1], "1");
}

// First bytes 02, 06, 0A, 0E and FE all have bit 1 (locally administered) set, and the last MAC is
// all zeros. None of them is asked for, and the planted row for 02:1A:2B:3C:4D:5E is not returned
// either.
TEST_F(NetIdTest, LocallyAdministeredAndZeroMacsAskNothing)
{
  // A cached row for one of them must not be found either.
  Client("", "").reset();
  Query(CacheFile, "INSERT INTO MAPPING (MAC, RESULT) VALUES ('021A2B3C4D5E', '{\"type\":\"X\"}')");
  auto NetId = Client("recognition", "live");
  for (const char* M : {"02:1A:2B:3C:4D:5E", "06:00:00:00:00:01", "0A:11:22:33:44:55", "0E:11:22:33:44:55",
                        "FE:FF:FF:FF:FF:FF", "00:00:00:00:00:00"})
    EXPECT_FALSE(NetId->Identify(Mac(M), "nas")) << M;
  EXPECT_TRUE(NewRequests().empty());
  // Bit 0 (multicast) alone does not refuse.
  EXPECT_TRUE(NetId->Identify(Mac("01:1A:2B:3C:4D:5E"), "nas"));
}

// A file that is not a database and a path in a missing folder both make the client use
// ":memory:". Hits still go through the disk and memory stages, the junk file is left as it was,
// and the folder is not created.
TEST_F(NetIdTest, CacheFallsBackToMemoryWhenTheFileIsUnusable)
{
  // A file that is not a database stays as it was.
  const std::string Junk = "this is not an SQLite database, and it must survive";
  std::ofstream(CacheFile) << Junk << std::string(4096, 'x');
  const std::string Missing = (Server->Dir / "no-such-folder" / "cache.DBM").string();
  for (const std::string& File : {CacheFile, Missing}) {
    SCOPED_TRACE(File);
    TNetId NetId(File, {Server->Url("recognition"), "", Server->CAFile});
    EXPECT_EQ(NetId.CacheFileName(), ":memory:");
    std::vector<TDataSource> Sources;
    for (int I = 0; I < 3; ++I) {
      auto Id = NetId.Identify(Mac("00:1A:2B:3C:4D:5E"), "nas");
      ASSERT_TRUE(Id);
      Sources.push_back(Id->DataSource);
    }
    EXPECT_EQ(Sources, (std::vector<TDataSource>{dsDemo, dsDisk, dsMemory}));
  }
  EXPECT_FALSE(fs::exists(Missing));
  std::ifstream In(CacheFile);
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Text, Junk + std::string(4096, 'x'));
}

// With no CA file given, the handshake fails before the server logs any request.
TEST_F(NetIdTest, ServerCertificateIsVerified)
{
  // Without the test CA the server's certificate is not trusted: no answer, nothing stored.
  TNetId NetId(CacheFile, {Server->Url("recognition"), Server->LiveUrl("live"), ""});
  EXPECT_FALSE(NetId.Identify(Mac("00:1A:2B:3C:4D:5E"), "nas"));
  EXPECT_TRUE(NewRequests().empty());
  EXPECT_TRUE(Query(CacheFile, "SELECT * FROM MAPPING").empty());
}

// A client with no addresses sends nothing. The built-in services are checked only when both of
// their addresses are empty.
TEST_F(NetIdTest, WithoutAddressesNothingIsSent)
{
  TNetId NetId(CacheFile, TNetIdServices{});
  EXPECT_FALSE(NetId.Identify(Mac("00:1A:2B:3C:4D:5E"), "nas"));
  TNetId BuiltIn(CacheFile);
  if (TNetIdServices::BuiltIn().ServiceA.empty() && TNetIdServices::BuiltIn().ServiceB.empty()) {
    EXPECT_FALSE(BuiltIn.Identify(Mac("00:1A:2B:3C:4D:5E"), "nas"));
  }
  EXPECT_TRUE(NewRequests().empty());
}

// The "slow" reply answers only after 20 s, so the client's own time-out must end the call between
// 4 and 15 s.
TEST_F(NetIdTest, SlowServiceTimesOut)
{
  auto NetId = Client("slow", "");
  auto Start = steady_clock::now();
  EXPECT_FALSE(NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "nas"));
  auto Took = steady_clock::now() - Start;
  EXPECT_GE(Took, 4s);
  EXPECT_LT(Took, 15s) << "the request waited for the server's late answer (after 20 s)";
  EXPECT_EQ(NewRequests().size(), 1u);
}

// The first caller is stuck in the slow request, and the second is blocked behind it, polling its
// cancel function. One stop flag must end both within 3 s, and only one request may reach the
// server.
TEST_F(NetIdTest, AStoppedCallerGivesUpDuringTheRequestAndWhileWaitingForItsTurn)
{
  auto NetId = Client("slow", "");
  std::atomic<bool> Stop{false};
  std::atomic<int> SecondAsked{0};
  const TCancel FirstCancel = [&] { return Stop.load(); };
  // Asked only while it waits for the request the first caller holds (every 250 ms).
  const TCancel SecondCancel = [&] {
    ++SecondAsked;
    return Stop.load();
  };
  // The first caller holds the only request (the server has it); the second waits for its turn.
  auto Start = steady_clock::now();
  std::thread First([&] { EXPECT_FALSE(NetId->Identify(Mac("00:1A:2B:3C:4D:5E"), "nas", FirstCancel)); });
  const bool FirstSent = TestSupport::WaitUntil([&] { return !NewRequests().empty(); }, 4000);
  std::thread Second([&] { EXPECT_FALSE(NetId->Identify(Mac("00:1A:2B:3C:4D:5F"), "nas", SecondCancel)); });
  const bool SecondWaits = TestSupport::WaitUntil([&] { return SecondAsked > 0; }, 4000);
  Stop = true;
  const auto Stopped = steady_clock::now();
  First.join();
  Second.join();
  const auto Ended = steady_clock::now();
  ASSERT_TRUE(FirstSent);
  ASSERT_TRUE(SecondWaits);
  EXPECT_LT(Ended - Stopped, 3s);
  // The request began after Start: ending within 5 s of it is before the request's own time-out.
  EXPECT_LT(Ended - Start, 5s) << "the callers waited for the request's time-out";
  EXPECT_EQ(NewRequests().size(), 1u);
}

// Reopening a cache file that was made readable by everyone sets its permissions back to owner
// read and write (0600).
TEST_F(NetIdTest, TheCacheFileIsPrivate)
{
  // A file that another version made readable by everyone.
  Client("", "").reset();
  ASSERT_EQ(::chmod(CacheFile.c_str(), 0644), 0);
  Client("", "").reset();
  struct stat St{};
  ASSERT_EQ(::stat(CacheFile.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
}

// 24 threads each make 6 calls over 8 MACs. The server counts requests in flight, and every one
// must be alone. Every answer must match its MAC, and in the end exactly 8 rows are cached.
TEST_F(NetIdTest, ManyThreadsShareOneRequestAtATime)
{
  // Each request takes 20 ms on the server, so overlapping requests would show. Service A
  // knows only the even MACs: the first odd one moves every later request to service B.
  TNetId NetId(CacheFile, {Server->Url("echo/20"), Server->LiveUrl("echo/20"), Server->CAFile});
  constexpr int Threads = 24;
  constexpr int Macs = 8;
  std::atomic<int> Wrong{0}, Missing{0};
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; ++T)
    Pool.emplace_back([&, T] {
      for (int I = 0; I < 6; ++I) {
        THWAddr M = Mac("00:1A:2B:3C:4D:00");
        // The last byte cycles through 0 to 7: for example, T = 5 and I = 4 give 9 % 8 = 1, which
        // is 00:1A:2B:3C:4D:01.
        SetMACByte(M, 5, static_cast<std::uint8_t>((T + I) % Macs));
        auto Id = NetId.Identify(M, "host");
        if (!Id)
          ++Missing;
        else if (Id->Kind != "Kind-" + MACToHex(M))
          ++Wrong;
      }
    });
  for (auto& T : Pool)
    T.join();
  EXPECT_EQ(Missing, 0);
  EXPECT_EQ(Wrong, 0);

  auto R = NewRequests();
  ASSERT_GE(R.size(), static_cast<std::size_t>(Macs));
  for (const auto& Request : R)
    EXPECT_EQ(Request["in_flight"], 1) << "two recognition requests overlapped";
  EXPECT_TRUE(NetId.LiveOnly());
  EXPECT_EQ(Query(CacheFile, "SELECT * FROM MAPPING").size(), static_cast<std::size_t>(Macs));
  // Every MAC is cached now: asking again sends nothing.
  auto Before = Server->Requests().size();
  for (int I = 0; I < Macs; ++I) {
    THWAddr M = Mac("00:1A:2B:3C:4D:00");
    SetMACByte(M, 5, static_cast<std::uint8_t>(I));
    auto Id = NetId.Identify(M, "host");
    ASSERT_TRUE(Id);
    // A repeated MAC may be served from disk or from memory, depending on which cache stage it has
    // already reached.
    EXPECT_TRUE(Id->DataSource == dsMemory || Id->DataSource == dsDisk);
  }
  EXPECT_EQ(Server->Requests().size(), Before);
}
