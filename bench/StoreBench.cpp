// The device store at size: loading 100,000 devices from a file, saving 10,000 devices with their
// activity in one transaction, and loading the vendor table.
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Vendor.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double MsSince(Clock::time_point Start)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// The first two bytes are fixed and the last four are N, most significant first, so every 32-bit N
// gives its own address. For example, N = 258 ends in 00 00 01 02.
static THWAddr NthMAC(std::uint32_t N)
{
  return THWAddr{{0x00, 0x1A, std::uint8_t(N >> 24), std::uint8_t(N >> 16), std::uint8_t(N >> 8), std::uint8_t(N)}};
}

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  char tmpl[] = "/tmp/corvane-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  {
    TDatabase* db = &Database();
    db->BeginTransaction();
    for (std::uint32_t i = 0; i < 100'000; ++i) {
      TDeviceItem item(NthMAC(i));
      item.Info = "Device " + std::to_string(i);
      // Every third device is marked known.
      item.Known = i % 3 == 0;
      db->SaveDevice(item);
    }
    db->Commit();
    FreeDatabase();
  }

  auto start = Clock::now();
  TDatabase* db = &Database();
  TDeviceDict& list = DeviceList();
  list.LoadFromDatabase();
  std::printf("load %zu devices: %.1f ms\n", list.Count(), MsSince(start));

  start = Clock::now();
  db->BeginTransaction();
  const TIPAddr ip = StrToIP("192.168.1.77");
  std::uint32_t n = 0;
  for (const auto& [mac, item] : list) {
    // n is counted before the check, so exactly the first 10,000 devices in the list's order are
    // saved.
    if (n++ == 10'000)
      break;
    item->LastSeen = Now();
    db->SaveDevice(*item);
    db->AddActivity(mac, ip);
  }
  db->Commit();
  std::printf("save 10000 devices with activity in one transaction: %.1f ms\n", MsSince(start));

  start = Clock::now();
  // Constructing the table is what is timed here.
  const TVendorDict vendors;
  std::printf("load vendor table (%zu OUIs): %.1f ms\n", vendors.size(), MsSince(start));

  std::printf("file: %s\n", db->FileName().c_str());
  FreeDeviceList();
  FreeDatabase();
  // Removed after both singletons are freed.
  fs::remove_all(dir);
  return 0;
}
