// Loading the MAC vendor table (it must stay well under 100 ms) and looking vendors up.
#include "Core.Vendor.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
  QCoreApplication App(argc, argv);

  std::vector<double> LoadMs;
  std::size_t Entries = 0;
  // Twenty loads, sorted afterwards so the first, middle and last entries are the minimum, median
  // and maximum.
  for (int Run = 0; Run < 20; ++Run) {
    const auto Start = Clock::now();
    const TVendorDict Dict;
    LoadMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - Start).count());
    Entries = Dict.size();
  }
  std::sort(LoadMs.begin(), LoadMs.end());

  // Look-ups go through the shared table rather than the ones timed above.
  const TVendorDict& Dict = VendorDict();
  // Every OUI of the table and as many unassigned ones, in an order the cache cannot predict.
  std::vector<THWAddr> MACs;
  for (const auto& Entry : Dict) {
    // The OUI's three bytes followed by fixed bytes, an address that finds its table entry.
    MACs.push_back(THWAddr{{std::uint8_t(Entry.first >> 16), std::uint8_t(Entry.first >> 8), std::uint8_t(Entry.first), 1, 2, 3}});
    // Sets bit 0x02 of the first byte and inverts the third, giving a second address per entry.
    MACs.push_back(THWAddr{{std::uint8_t(Entry.first >> 16 | 0x02), std::uint8_t(Entry.first >> 8), std::uint8_t(~Entry.first), 1, 2, 3}});
  }
  constexpr int Rounds = 50;
  std::size_t Found = 0;
  const auto Start = Clock::now();
  for (int Round = 0; Round < Rounds; ++Round)
    for (const THWAddr& MAC : MACs)
      Found += !Dict.GetVendor(MAC).empty();
  // Time per look-up, over all rounds and addresses.
  const double LookupNs =
    std::chrono::duration<double, std::nano>(Clock::now() - Start).count() / (double(Rounds) * double(MACs.size()));

  std::printf("vendor table: %zu entries, load min %.2f ms, median %.2f ms, max %.2f ms (limit 100 ms)\n",
              Entries, LoadMs.front(), LoadMs[LoadMs.size() / 2], LoadMs.back());
  // Found is summed over every round, so dividing by Rounds gives the hits in one pass.
  std::printf("GetVendor: %.1f ns per look-up (%zu found of %zu)\n", LookupNs, Found / Rounds, MACs.size());
  // The exit code is 1 when the median load reaches 100 ms.
  return LoadMs[LoadMs.size() / 2] < 100.0 ? 0 : 1;
}
