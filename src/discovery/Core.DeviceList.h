#pragma once
// Every device ever stored, keyed by MAC, mirrored from table DEVICE for the GUI thread.

#include "Core.Database.h"
#include "NetUtil.h"

#include <memory>
#include <string>
#include <unordered_map>

// Owns its items; the order of enumeration means nothing, readers that show devices sort.
class TDeviceDict
{
public:
  using TMap = std::unordered_map<THWAddr, std::unique_ptr<TDeviceItem>>;

  // The item for MAC, created (in memory only) when missing.
  TDeviceItem& FindOrAdd(const THWAddr& MAC);
  // The item for MAC, or nullptr.
  TDeviceItem* Find(const THWAddr& MAC) const;
  bool TryGetValue(const THWAddr& MAC, TDeviceItem*& Item) const;
  bool ContainsKey(const THWAddr& MAC) const { return FItems.count(MAC) != 0; }
  // Fails with std::invalid_argument when MAC is already there.
  TDeviceItem& Add(std::unique_ptr<TDeviceItem> Item);
  // Removes and frees the item.
  void Remove(const THWAddr& MAC);
  std::size_t Count() const { return FItems.size(); }
  void Clear() { FItems.clear(); }

  void LoadFromDatabase();

  TMap::const_iterator begin() const { return FItems.begin(); }
  TMap::const_iterator end() const { return FItems.end(); }

private:
  TMap FItems;
};

TDeviceDict& DeviceList();
void FreeDeviceList();
