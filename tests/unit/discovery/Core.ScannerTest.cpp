// The scan engine without a window: the addresses a scan probes, the automatic "known" rules, the
// DHCP reports, the end of a scan and what a failure leaves.
#include "Core.Scanner.h"

#include "FakeScan.h"
#include "FreshStore.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <string>
#include <vector>

namespace {

THWAddr Mac(const char* Text) { return StrToMAC(Text); }
TIPAddr IP(const char* Text) { return StrToIP(Text); }

std::vector<std::string> Texts(const std::vector<TIPAddr>& List)
{
  std::vector<std::string> Result;
  for (const TIPAddr& A : List)
    Result.push_back(IPToStr(A));
  return Result;
}

class ScannerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
    Settings.AdapterName = "eth9";
    Scanner = std::make_unique<TScanner>(Settings);
    Probes.Install(*Scanner);
    Adapters.Install(*Scanner);
    Scanner->OnScanEnded = [this](const TScanEnd& End) { Ends.push_back(End); };
    Scanner->OnDeviceFound = [this](const TFoundDeviceItem& Item) { Rows.push_back(Item); };
    Scanner->OnClear = [this] { Rows.clear(); };
  }
  void TearDown() override
  {
    Scanner.reset();
    FreeDatabase();
  }

  const TDeviceItem* Device(const char* M) const { return DeviceList().Find(Mac(M)); }

  QTemporaryDir Dir;
  TSettings Settings;
  TestSupport::TFakeProbes Probes;
  TestSupport::TFakeAdapters Adapters;
  std::unique_ptr<TScanner> Scanner;
  std::vector<TScanEnd> Ends;
  std::vector<TFoundDeviceItem> Rows;
};

} // namespace

TEST(ScanTargets, SubnetsAndRangesInProbeOrder)
{
  struct TCase
  {
    const char* Name;
    const char* Address;
    const char* Mask;
    std::vector<std::pair<const char*, const char*>> Ranges;
    std::size_t Count;
    std::vector<const char*> First; // the first targets, in order
    std::vector<const char*> Last;  // the last targets, in order
    std::vector<const char*> Absent;
  };
  const TCase Cases[] = {
      {"a /24 in ascending order", "192.168.1.5", "255.255.255.0", {}, 254, {"192.168.1.1", "192.168.1.2"},
       {"192.168.1.253", "192.168.1.254"}, {"192.168.1.0", "192.168.1.255"}},
      {"a /23 without its own network and broadcast", "192.168.0.10", "255.255.254.0", {}, 510,
       {"192.168.0.1"}, {"192.168.1.254"}, {"192.168.0.0", "192.168.1.255"}},
      {"a /22 whose .0 and .255 inside are hosts", "10.1.5.7", "255.255.252.0", {}, 1022, {"10.1.4.1"},
       {"10.1.7.254"}, {"10.1.4.0", "10.1.7.255"}},
      {"a range across an octet", "192.168.1.5", "255.255.255.0", {{"10.0.0.250", "10.0.1.5"}}, 10,
       {"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254", "10.0.1.1"}, {"10.0.1.5"},
       {"10.0.0.255", "10.0.1.0"}},
      {"ranges in list order, an IPv6 pair and a reversed pair skipped", "192.168.1.5", "255.255.255.0",
       {{"10.0.0.9", "10.0.0.10"}, {"fd00::1", "fd00::5"}, {"10.0.0.5", "10.0.0.3"}, {"10.0.0.1", "10.0.0.1"}},
       3, {"10.0.0.9", "10.0.0.10", "10.0.0.1"}, {}, {}},
      {"a range inside a /16 probes its .255 and .0", "172.16.3.3", "255.255.0.0", {{"172.16.0.254", "172.16.1.1"}},
       4, {"172.16.0.254", "172.16.0.255", "172.16.1.0", "172.16.1.1"}, {}, {}},
      {"overlapping ranges probe an address once, where it first comes", "192.168.1.5", "255.255.255.0",
       {{"10.0.0.5", "10.0.0.9"}, {"10.0.0.1", "10.0.0.12"}, {"10.0.0.7", "10.0.0.8"}, {"10.0.0.12", "10.0.0.14"}},
       14, {"10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9", "10.0.0.1", "10.0.0.2", "10.0.0.3",
            "10.0.0.4", "10.0.0.10", "10.0.0.11", "10.0.0.12", "10.0.0.13"}, {"10.0.0.14"}, {}},
      {"the same range twice", "192.168.1.5", "255.255.255.0", {{"10.0.0.1", "10.0.0.3"}, {"10.0.0.1", "10.0.0.3"}},
       3, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {}, {}},
      {"no IPv4 address: nothing", "", "", {}, 0, {}, {}, {}},
  };
  for (const TCase& C : Cases) {
    auto List = TestSupport::MakeAdapters({{"eth9", C.Address, C.Mask, "", "00:11:22:33:44:55"}});
    TCustomRange Ranges;
    for (const auto& [First, Last] : C.Ranges)
      Ranges.Add(MakeIPAddrPair(IP(First), IP(Last)));
    const std::vector<std::string> Targets = Texts(ScanTargets((*List)[0], Ranges));
    EXPECT_EQ(Targets.size(), C.Count) << C.Name;
    if (Targets.size() != C.Count)
      continue;
    for (std::size_t i = 0; i < C.First.size(); ++i)
      EXPECT_EQ(Targets[i], C.First[i]) << C.Name;
    for (std::size_t i = 0; i < C.Last.size(); ++i)
      EXPECT_EQ(Targets[Targets.size() - C.Last.size() + i], C.Last[i]) << C.Name;
    for (const char* A : C.Absent)
      EXPECT_EQ(std::count(Targets.begin(), Targets.end(), A), 0) << C.Name << " " << A;
    EXPECT_TRUE(std::is_sorted(Targets.begin(), Targets.end(), [](const std::string& A, const std::string& B) {
      return IPLess(StrToIP(A.c_str()), StrToIP(B.c_str()));
    }) || !C.Ranges.empty()) << C.Name;
    for (const std::string& T : Targets)
      EXPECT_EQ(std::count(Targets.begin(), Targets.end(), T), 1) << C.Name << " " << T;
  }
}

TEST(ScanTargets, OneAddressJudgedByTheSubnetItLiesIn)
{
  const TScanSubnet Slash22{IP("10.1.5.7").V4, IP("255.255.252.0").V4};
  struct TCase { const char* Address; TScanSubnet Subnet; bool Probed; };
  const TCase Cases[] = {
      {"10.1.5.0", Slash22, true},   {"10.1.4.255", Slash22, true},  {"10.1.4.0", Slash22, false},
      {"10.1.7.255", Slash22, false}, {"10.9.0.0", Slash22, false},   {"10.9.0.255", Slash22, false},
      {"10.9.0.7", Slash22, true},    {"192.168.1.0", {}, false},     {"192.168.1.77", {}, true},
      {"10.1.5.7", {IP("10.1.5.7").V4, IP("255.255.255.255").V4}, true},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(IsScanTarget(IP(C.Address), C.Subnet), C.Probed) << C.Address;
}

TEST(ScanQueue, QueueForgetsWhatItSawOnlyWhenItRunsEmpty)
{
  TCustomQueue Q;
  const TIPAddr A = IP("10.0.0.1"), B = IP("10.0.0.2");
  Q.Enqueue(A);
  Q.Enqueue(B);
  EXPECT_EQ(Q.Dequeue(), A);
  EXPECT_TRUE(Q.Contains(A));
  EXPECT_EQ(Q.Dequeue(), B);
  EXPECT_FALSE(Q.Contains(A));
  EXPECT_FALSE(Q.Contains(B));
  Q.Enqueue(A);
  Q.Clear();
  EXPECT_TRUE(Q.Seen().empty());
}

TEST_F(ScannerTest, AutomaticKnownRules)
{
  Adapters.Adapters[0].Gateway = "192.168.1.1";
  auto Rule = std::make_unique<TPartialItem>();
  Rule->SetHWAddrText("A8:BB:CC");
  Rule->Info = "Lab printer";
  PartialList().AddItem(Rule);
  // A stored, unknown device that is a gateway: the gateway rule leaves it alone.
  Database().SaveDevice(DeviceList().FindOrAdd(Mac("00:00:5E:00:01:02")));
  Adapters.Adapters.push_back({"eth8", "10.0.0.2", "255.255.255.0", "192.168.1.2", "00:11:22:33:44:66"});
  Adapters.Install(*Scanner);

  Settings.CustomRange = "192.168.1.1-192.168.1.2,192.168.1.5-192.168.1.5,192.168.1.20-192.168.1.21,"
                         "192.168.1.30-192.168.1.32";
  Scanner->StartFullScan(false);
  ASSERT_EQ(Probes.Running.size(), 8u);
  // This computer is stored known at the start of a full scan.
  ASSERT_NE(Device("00:11:22:33:44:55"), nullptr);
  EXPECT_TRUE(Device("00:11:22:33:44:55")->Known);
  EXPECT_EQ(Device("00:11:22:33:44:55")->Info, "This computer");

  Probes.End("192.168.1.1", "00:00:5E:00:01:01");
  Probes.End("192.168.1.2", "00:00:5E:00:01:02");
  Probes.End("192.168.1.20", "A8:BB:CC:01:02:03");
  Probes.End("192.168.1.21", "02:00:00:00:00:21");
  Probes.End("192.168.1.5", "00:00:00:00:00:00", false); // this computer, no answer
  Probes.End("192.168.1.30", "00:00:00:00:00:00");       // no MAC: dropped
  Probes.End("192.168.1.31", "FF:FF:FF:FF:FF:FF");       // broadcast MAC: dropped
  Probes.End("192.168.1.32", "00:99:88:77:66:55", false); // no answer: dropped
  ASSERT_EQ(Ends.size(), 1u);

  EXPECT_EQ(Rows.size(), 5u);
  EXPECT_EQ(Scanner->Found().size(), 5u);
  struct TExpect { const char* MAC; bool Known; const char* Info; };
  const TExpect Expected[] = {
      {"00:00:5E:00:01:01", true, "Internet gateway"},
      {"00:00:5E:00:01:02", false, ""},
      {"A8:BB:CC:01:02:03", true, "Lab printer"},
      {"02:00:00:00:00:21", false, ""}, // the setting is off
  };
  for (const TExpect& E : Expected) {
    ASSERT_NE(Device(E.MAC), nullptr) << E.MAC;
    EXPECT_EQ(Device(E.MAC)->Known, E.Known) << E.MAC;
    EXPECT_EQ(Device(E.MAC)->Info, E.Info) << E.MAC;
    EXPECT_GT(Device(E.MAC)->LastSeen, 0) << E.MAC;
  }
  EXPECT_EQ(DeviceList().Find(Mac("00:99:88:77:66:55")), nullptr);
  bool OwnRow = false;
  for (const TFoundDeviceItem& Row : Rows)
    OwnRow |= Row.IP == IP("192.168.1.5") && Row.MAC == Mac("00:11:22:33:44:55");
  EXPECT_TRUE(OwnRow);

  // The rule and the LAA setting apply at every sighting, over the user's own choice.
  Settings.AutoKnownLaa = true;
  DeviceList().FindOrAdd(Mac("A8:BB:CC:01:02:03")).Known = false;
  DeviceList().FindOrAdd(Mac("A8:BB:CC:01:02:03")).Info = "mine";
  Settings.CustomRange = "192.168.1.20-192.168.1.21";
  Scanner->StartFullScan(false);
  Probes.End("192.168.1.20", "A8:BB:CC:01:02:03");
  Probes.End("192.168.1.21", "02:00:00:00:00:21");
  EXPECT_TRUE(Device("A8:BB:CC:01:02:03")->Known);
  EXPECT_EQ(Device("A8:BB:CC:01:02:03")->Info, "Lab printer");
  EXPECT_TRUE(Device("02:00:00:00:00:21")->Known);
  EXPECT_EQ(Device("02:00:00:00:00:21")->Info, "Locally administered address");

  // Stored, with one activity row per device and hour.
  DeviceList().Clear();
  DeviceList().LoadFromDatabase();
  ASSERT_NE(Device("A8:BB:CC:01:02:03"), nullptr);
  EXPECT_EQ(Device("A8:BB:CC:01:02:03")->Info, "Lab printer");
  Database().GetTable("SELECT COUNT(*) FROM ACTIVITY WHERE HWADDR = 'A8:BB:CC:01:02:03'");
  EXPECT_EQ(Database().GetTableCell(1), "1");
}

TEST_F(ScannerTest, RecognitionFillsOnlyABlankComment)
{
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:02")).Info = "  kitchen  ";
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:03")).Info = " \t ";
  TDeviceId Id;
  Id.TypeName = "Printer";
  Id.Model = "X1";
  for (const char* M : {"00:10:00:00:00:01", "00:10:00:00:00:02", "00:10:00:00:00:03"}) {
    TFoundDeviceItem Item;
    Item.MAC = Mac(M);
    Item.IP = IP("192.168.1.40");
    Item.SetDeviceId(&Id);
    ApplyKnownRules(DeviceList(), PartialList(), Item, false, {});
  }
  EXPECT_EQ(Device("00:10:00:00:00:01")->Info, "Printer \xE2\x86\x92 X1");
  EXPECT_EQ(Device("00:10:00:00:00:02")->Info, "  kitchen  ");
  EXPECT_EQ(Device("00:10:00:00:00:03")->Info, "Printer \xE2\x86\x92 X1");
}

TEST_F(ScannerTest, GatewayFirstReportedByTheNeighbourPollIsKnown)
{
  // No full scan yet: the report alone starts a one-address scan, which still knows the gateway.
  Scanner->DhcpDeviceSeen(IP("192.168.1.1"), Mac("00:00:5E:00:01:01"));
  EXPECT_EQ(DeviceList().Find(Mac("00:00:5E:00:01:01")), nullptr);
  ASSERT_EQ(Texts(Probes.Started), std::vector<std::string>{"192.168.1.1"});
  Probes.End("192.168.1.1", "00:00:5E:00:01:01");
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_TRUE(Ends[0].Silent);
  ASSERT_NE(Device("00:00:5E:00:01:01"), nullptr);
  EXPECT_TRUE(Device("00:00:5E:00:01:01")->Known);
  EXPECT_EQ(Device("00:00:5E:00:01:01")->Info, "Internet gateway");

  // A later full scan leaves it as it is; the known device's report starts nothing.
  Settings.CustomRange = "192.168.1.1-192.168.1.1";
  Scanner->StartFullScan(true);
  Probes.End("192.168.1.1", "00:00:5E:00:01:01");
  EXPECT_EQ(Device("00:00:5E:00:01:01")->Info, "Internet gateway");
  Scanner->DhcpDeviceSeen(IP("192.168.1.1"), Mac("00:00:5E:00:01:01"));
  EXPECT_EQ(Probes.Started.size(), 2u);
}

TEST_F(ScannerTest, DhcpReports)
{
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:22")).Known = true;
  // None of these starts a probe.
  Scanner->DhcpDeviceSeen(IP("8.8.8.8"), Mac("00:10:00:00:00:21"));          // not a private address
  Scanner->DhcpDeviceSeen(IP("192.168.1.21"), Mac("00:00:00:00:00:00"));     // no MAC
  Scanner->DhcpDeviceSeen(IP("192.168.1.21"), Mac("FF:FF:FF:FF:FF:FF"));
  Scanner->DhcpDeviceSeen(IP("192.168.1.22"), Mac("00:10:00:00:00:22"));     // known
  EXPECT_TRUE(Probes.Started.empty());
  EXPECT_EQ(DeviceList().Count(), 1u); // the checks added nothing

  // A newcomer: a one-address scan of it alone; shown with that address and MAC, it does nothing.
  Scanner->DhcpDeviceSeen(IP("192.168.1.20"), Mac("00:10:00:00:00:21"));
  Probes.End("192.168.1.20", "00:10:00:00:00:21");
  ASSERT_EQ(Rows.size(), 1u);
  Scanner->DhcpDeviceSeen(IP("192.168.1.20"), Mac("00:10:00:00:00:21"));
  EXPECT_EQ(Probes.Started.size(), 1u);

  // During a scan a newcomer joins the queue once, until the queue has run empty.
  Settings.CustomRange = "192.168.1.50-192.168.1.51";
  Settings.MaxThreads = 1;
  Scanner->StartFullScan(true);
  EXPECT_TRUE(Rows.empty());
  Scanner->DhcpDeviceSeen(IP("192.168.1.60"), Mac("00:10:00:00:00:60"));
  Scanner->DhcpDeviceSeen(IP("192.168.1.60"), Mac("00:10:00:00:00:60"));
  Scanner->DhcpDeviceSeen(IP("192.168.1.51"), Mac("00:10:00:00:00:51"));
  EXPECT_EQ(Scanner->ScanQueue().Count(), 2u);
  Probes.End("192.168.1.50", "00:10:00:00:00:50");
  Probes.End("192.168.1.51", "00:10:00:00:00:51");
  EXPECT_TRUE(Scanner->ScanQueue().Empty());
  Scanner->DhcpDeviceSeen(IP("192.168.1.61"), Mac("00:10:00:00:00:61"));
  EXPECT_EQ(Scanner->ScanQueue().Count(), 1u);
  Probes.End("192.168.1.60", "00:10:00:00:00:60");
  Probes.End("192.168.1.61", "00:10:00:00:00:61");
  EXPECT_EQ(Ends.size(), 2u);
}

TEST_F(ScannerTest, TheEndOfAScanRunsExactlyOnce)
{
  int Progress = -1, Maximum = -1;
  Scanner->OnProgress = [&](int P, int M) {
    Progress = P;
    Maximum = M;
  };
  // Stopped while three probes still run: the end comes with the last of them, once.
  Settings.CustomRange = "192.168.1.10-192.168.1.14";
  Settings.MaxThreads = 3;
  Scanner->StartFullScan(false);
  EXPECT_EQ(Maximum, 5);
  EXPECT_EQ(Probes.Running.size(), 3u);
  Scanner->StopScan();
  EXPECT_TRUE(Scanner->Stopping());
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  Probes.End("192.168.1.11", "00:10:00:00:00:11");
  EXPECT_TRUE(Ends.empty());
  EXPECT_EQ(Progress, 2);
  Probes.End("192.168.1.12", "00:10:00:00:00:12");
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_FALSE(Ends[0].Silent);
  EXPECT_FALSE(Scanner->Stopping());
  EXPECT_TRUE(Scanner->ScanQueue().Empty());
  EXPECT_EQ(Progress, 0);
  EXPECT_EQ(Probes.Started.size(), 3u);

  // Nothing to probe: the scan ends at once, once.
  Settings.CustomRange = "192.168.1.0-192.168.1.0";
  Scanner->StartFullScan(true);
  EXPECT_EQ(Ends.size(), 2u);
  EXPECT_EQ(Maximum, 0);

  // A chosen adapter that is not there: no scan, no end.
  Settings.AdapterName = "eth0-gone";
  std::string Error;
  Scanner->OnError = [&](const std::string& Text) { Error = Text; };
  Scanner->StartFullScan(true);
  EXPECT_EQ(Error, "");
  Scanner->StartFullScan(false);
  EXPECT_EQ(Error, "Selected network adapter is unavailable: eth0-gone");
  Settings.AdapterName.clear();
  Scanner->StartFullScan(false);
  EXPECT_EQ(Error, "No network adapter is chosen");
  EXPECT_EQ(Ends.size(), 2u);
}

TEST_F(ScannerTest, AProbeThatCannotStartCountsAsFinished)
{
  Settings.CustomRange = "192.168.1.10-192.168.1.13";
  Settings.MaxThreads = 2;
  Probes.FailStarts = 3;
  Scanner->StartFullScan(false);
  // Three refused, the fourth runs; its end ends the scan.
  EXPECT_EQ(Probes.Started.size(), 4u);
  ASSERT_EQ(Probes.Running.size(), 1u);
  EXPECT_TRUE(Ends.empty());
  Probes.End("192.168.1.13", "00:10:00:00:00:13");
  EXPECT_EQ(Ends.size(), 1u);

  // None can start: the scan still ends.
  Probes.FailStarts = 100;
  Scanner->StartFullScan(false);
  EXPECT_FALSE(Scanner->IsScanning());
  EXPECT_EQ(Ends.size(), 2u);
}

TEST_F(ScannerTest, StoringFailuresAreReportedOnceAtTheEnd)
{
  Database().ExecSQL("CREATE TRIGGER FAIL_DEVICE BEFORE INSERT ON DEVICE "
                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  for (const bool Silent : {false, true}) {
    Settings.CustomRange = "192.168.1.10-192.168.1.11";
    Scanner->StartFullScan(Silent);
    Probes.End("192.168.1.10", "00:10:00:00:00:10");
    Probes.End("192.168.1.11", "00:10:00:00:00:11");
  }
  ASSERT_EQ(Ends.size(), 2u);
  EXPECT_FALSE(Ends[0].Silent);
  EXPECT_NE(Ends[0].FirstError.find("disk full"), std::string::npos);
  EXPECT_TRUE(Ends[1].Silent);
  EXPECT_FALSE(Ends[1].FirstError.empty());
  // The rows are shown all the same.
  EXPECT_EQ(Rows.size(), 2u);
}

TEST_F(ScannerTest, OneAdapterListUntilAScanOrTheTimerReadsItAgain)
{
  const int Before = Adapters.Reads;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(Scanner->IsAdapterAvailable());
    Scanner->RefreshAdaptersIfOlder(std::chrono::seconds(1));
  }
  EXPECT_EQ(Adapters.Reads, Before);
  Scanner->RefreshAdaptersIfOlder(std::chrono::milliseconds(0));
  EXPECT_EQ(Adapters.Reads, Before + 1);

  // A list handed out stays whole after the engine reads a new one.
  const std::shared_ptr<const TIfList> Held = Scanner->Adapters();
  Adapters.Adapters[0].Name = "eth7";
  Settings.CustomRange = "192.168.1.10-192.168.1.10";
  Scanner->StartFullScan(true);
  EXPECT_EQ(Adapters.Reads, Before + 2);
  EXPECT_EQ((*Held)[0].AdapterName, "eth9");
  EXPECT_FALSE(Scanner->IsAdapterAvailable());
}

TEST_F(ScannerTest, AReportOfADeviceWhoseProbeStillRunsQueuesNothing)
{
  // Every address runs at once, so the queue has run empty and forgotten them all.
  Settings.CustomRange = "192.168.1.10-192.168.1.12";
  Scanner->StartFullScan(true);
  ASSERT_EQ(Probes.Running.size(), 3u);
  ASSERT_TRUE(Scanner->ScanQueue().Seen().empty());
  Scanner->DhcpDeviceSeen(IP("192.168.1.11"), Mac("00:10:00:00:00:11"));
  EXPECT_EQ(Probes.Started.size(), 3u);
  EXPECT_TRUE(Scanner->ScanQueue().Empty());

  // A probe that found nobody: the report is news and the address is probed again, in this scan.
  Probes.End("192.168.1.12", "00:00:00:00:00:00", false);
  Scanner->DhcpDeviceSeen(IP("192.168.1.12"), Mac("00:10:00:00:00:12"));
  EXPECT_EQ(Scanner->ScanQueue().Count(), 1u);
  Probes.End("192.168.1.11", "00:10:00:00:00:11");
  ASSERT_EQ(Probes.Started.size(), 4u);
  // Shown already: nothing.
  Scanner->DhcpDeviceSeen(IP("192.168.1.11"), Mac("00:10:00:00:00:11"));
  EXPECT_TRUE(Scanner->ScanQueue().Empty());
  EXPECT_EQ(Probes.Started.size(), 4u);
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  Probes.End("192.168.1.12", "00:10:00:00:00:12");
  ASSERT_EQ(Ends.size(), 1u);
  std::vector<std::string> Listed;
  for (const TFoundDeviceItem& Row : Rows)
    Listed.push_back(IPToStr(Row.IP));
  std::sort(Listed.begin(), Listed.end());
  EXPECT_EQ(Listed, (std::vector<std::string>{"192.168.1.10", "192.168.1.11", "192.168.1.12"}));
}

TEST_F(ScannerTest, AFullScanWaitsForAnAdapterWithoutCarrier)
{
  // Down or without carrier, an adapter is listed with the address 0.0.0.0.
  Adapters.Adapters[0].Address = "";
  Adapters.Install(*Scanner);
  Settings.CustomRange = "192.168.1.10-192.168.1.10";
  std::vector<std::string> Errors;
  Scanner->OnError = [&](const std::string& Text) { Errors.push_back(Text); };
  Scanner->StartFullScan(false);
  EXPECT_TRUE(Probes.Started.empty());
  EXPECT_TRUE(Ends.empty()); // no empty scan, so nothing is put a whole period off
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Scanner->ScanWaiting());
  Scanner->StartWaitingScan();
  EXPECT_TRUE(Probes.Started.empty());

  // The carrier comes back: the scan runs, as the one asked for (not silent).
  Adapters.Adapters[0].Address = "192.168.1.5";
  Scanner->RefreshAdapters();
  Scanner->StartWaitingScan();
  ASSERT_EQ(Probes.Started.size(), 1u);
  EXPECT_FALSE(Scanner->ScanWaiting());
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_FALSE(Ends[0].Silent);
  Scanner->StartWaitingScan();
  EXPECT_EQ(Probes.Started.size(), 1u);

  // A missing adapter is said at once and waited for too; with none chosen there is nothing to wait for.
  Settings.AdapterName = "eth7";
  Scanner->StartFullScan(false);
  EXPECT_EQ(Errors, std::vector<std::string>{"Selected network adapter is unavailable: eth7"});
  EXPECT_TRUE(Scanner->ScanWaiting());
  Settings.AdapterName.clear();
  Scanner->StartFullScan(true);
  EXPECT_FALSE(Scanner->ScanWaiting());

  // Quitting: no scan starts at all, and the view is left alone.
  Settings.AdapterName = "eth9";
  Scanner->Quit();
  Rows.push_back({});
  Scanner->StartFullScan(false);
  Scanner->DhcpDeviceSeen(IP("192.168.1.20"), Mac("00:10:00:00:00:20"));
  EXPECT_EQ(Probes.Started.size(), 1u);
  EXPECT_EQ(Rows.size(), 1u);
  EXPECT_FALSE(Scanner->IsScanning());
}

namespace {

// A second connection to the store's file that holds its write lock, as another copy of the
// program does while it writes.
class TOtherWriter
{
public:
  TOtherWriter()
  {
    if (sqlite3_open(Database().FileName().c_str(), &FDb) != SQLITE_OK)
      ADD_FAILURE() << "cannot open the file a second time";
  }
  ~TOtherWriter()
  {
    Release();
    sqlite3_close(FDb);
  }
  void Hold() { ASSERT_EQ(sqlite3_exec(FDb, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK); }
  void Release() { sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr); }

private:
  sqlite3* FDb = nullptr;
};

} // namespace

TEST_F(ScannerTest, AStoreThatMeetsALockIsTriedOnceMoreAtTheEnd)
{
  ASSERT_FALSE(Database().FellBackToMemory());
  auto Count = [](const char* Table, const char* M) {
    Database().GetTable(std::string("SELECT COUNT(*) FROM ") + Table + " WHERE HWADDR = '" + M + "'");
    return Database().GetTableCell(1);
  };
  // The device and its activity row.
  auto Stored = [&](const char* M) { return Count("DEVICE", M) == "1" && Count("ACTIVITY", M) == "1"; };
  Settings.CustomRange = "192.168.1.10-192.168.1.11";
  {
    // The other writer lets go before the scan ends: nothing is lost, nothing is reported.
    TOtherWriter Other;
    Other.Hold();
    Scanner->StartFullScan(false);
    Probes.End("192.168.1.10", "00:10:00:00:00:10");
    Other.Release();
    Probes.End("192.168.1.11", "00:10:00:00:00:11");
    ASSERT_EQ(Ends.size(), 1u);
    EXPECT_EQ(Ends[0].FirstError, "");
    EXPECT_TRUE(Stored("00:10:00:00:00:10"));
    EXPECT_TRUE(Stored("00:10:00:00:00:11"));
    EXPECT_EQ(Count("DEVICE", "00:11:22:33:44:55"), "1"); // this computer, stored at the start
  }
  {
    // Still held at the end: reported once, after the one more try.
    Settings.CustomRange = "192.168.1.12-192.168.1.12";
    TOtherWriter Other;
    Other.Hold();
    Scanner->StartFullScan(false);
    Probes.End("192.168.1.12", "00:10:00:00:00:12");
    ASSERT_EQ(Ends.size(), 2u);
    EXPECT_NE(Ends[1].FirstError.find("locked"), std::string::npos) << Ends[1].FirstError;
    Other.Release();
    EXPECT_FALSE(Stored("00:10:00:00:00:12"));
    // The usual short wait (60 ms) is back, not the retry's 1 s.
    Other.Hold();
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_ANY_THROW(Database().SaveDevice(*DeviceList().Find(Mac("00:10:00:00:00:12"))));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(1000));
  }
}

TEST_F(ScannerTest, TheWatcherConfirmsOnlyTheChosenAdaptersSubnets)
{
  Adapters.Adapters.push_back({"eth3", "10.1.2.3", "255.255.0.0", "", "00:11:22:33:44:66"});
  Scanner->RefreshAdapters();
  const std::vector<TIPv4Subnet> Watched = Scanner->WatchedSubnets();
  ASSERT_EQ(Watched.size(), 1u);
  EXPECT_TRUE(IsPeerInSubnets(StrToIP("192.168.1.77").V4, Watched));
  EXPECT_FALSE(IsPeerInSubnets(StrToIP("10.1.9.9").V4, Watched)) << "another adapter's subnet";
  EXPECT_FALSE(IsPeerInSubnets(StrToIP("8.8.8.8").V4, Watched));

  // An adapter that is gone watches nothing of its own.
  Adapters.Adapters.erase(Adapters.Adapters.begin());
  Scanner->RefreshAdapters();
  EXPECT_TRUE(Scanner->WatchedSubnets().empty());
}
