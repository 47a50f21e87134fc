/*
 * Keeps device rows in memory keyed by MAC, each owned by the dictionary. LoadFromDatabase fills
 * it from table DEVICE through FindOrAdd, and DeviceList hands out one shared dictionary, created
 * on first use.
 */
#include "Core.DeviceList.h"

#include <stdexcept>

TDeviceItem& TDeviceDict::FindOrAdd(const THWAddr& MAC)
{
  // operator[] inserts an empty pointer for an unknown MAC, so a new item is made below, with
  // LastSeen set to now.
  auto& slot = FItems[MAC];
  if (!slot)
    slot = std::make_unique<TDeviceItem>(MAC);
  return *slot;
}

TDeviceItem* TDeviceDict::Find(const THWAddr& MAC) const
{
  auto it = FItems.find(MAC);
  return it == FItems.end() ? nullptr : it->second.get();
}

bool TDeviceDict::TryGetValue(const THWAddr& MAC, TDeviceItem*& Item) const
{
  Item = Find(MAC);
  return Item != nullptr;
}

TDeviceItem& TDeviceDict::Add(std::unique_ptr<TDeviceItem> Item)
{
  // An entry already held for the MAC is kept; the new item is dropped along with the exception.
  auto [it, added] = FItems.try_emplace(Item->HWAddr, std::move(Item));
  if (!added)
    throw std::invalid_argument("Duplicates not allowed");
  return *it->second;
}

void TDeviceDict::Remove(const THWAddr& MAC)
{
  FItems.erase(MAC);
}

void TDeviceDict::LoadFromDatabase()
{
  TDatabase& db = Database();
  TSQLiteStatement stmt(db, "SELECT * FROM DEVICE");
  while (db.Step()) {
    // A MAC already in the dictionary is updated in place, its fields taking the stored values.
    TDeviceItem& item = FindOrAdd(db.ColumnHWAddr("HWADDR"));
    item.Emailed = db.ColumnBool("EMAILED");
    item.Known = db.ColumnBool("KNOWN");
    item.Info = db.ColumnText("INFO");
    item.LastSeen = db.ColumnDateTime("LAST_SEEN");
  }
  stmt.Finalize();
}

namespace {
std::unique_ptr<TDeviceDict> GDeviceList;
}

TDeviceDict& DeviceList()
{
  if (!GDeviceList)
    GDeviceList = std::make_unique<TDeviceDict>();
  return *GDeviceList;
}

// A later DeviceList call starts again with an empty dictionary.
void FreeDeviceList()
{
  GDeviceList.reset();
}
