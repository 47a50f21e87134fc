#pragma once
// MAC-prefix rules: a device whose MAC starts with a rule's three bytes is known automatically and
// gets the rule's comment. Mirrored from table PARTIAL; written to the table first.

#include "NetUtil.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TPartialItem
{
  std::array<std::uint8_t, 3> Prefix{};
  std::string Info;

  // Stored form AA:BB:CC.
  std::string GetHWAddrText() const;
  // Reads a stored form; malformed text gives 00:00:00.
  void SetHWAddrText(const std::string& Text);
  // Display form with the user's MAC separator.
  std::string ToString() const;
};

class TPartialList
{
public:
  void LoadFromDatabase();
  // Stores the rule, then takes it; on failure the error passes on and the item stays the caller's.
  int AddItem(std::unique_ptr<TPartialItem>& Item);
  // Deletes the row, then frees the item; on failure the item stays.
  void DeleteItem(const TPartialItem* Item);
  bool FindPrefix(const THWAddr& MAC, std::string& Info) const;

  std::size_t Count() const { return FItems.size(); }
  TPartialItem& operator[](std::size_t Index) const { return *FItems[Index]; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TPartialItem>> FItems;
};

class TDatabase;
class TDeviceDict;

// Marks every device of Devices that a rule of Rules matches as known with the rule's comment. Only
// devices that change are written, all in one transaction; the list changes only after the commit,
// so a failure leaves list and table as they were and passes on. A device is never made unknown.
// Returns how many devices changed.
std::size_t ApplyPartialRules(TDeviceDict& Devices, const TPartialList& Rules, TDatabase& Db);

TPartialList& PartialList();
void FreePartialList();
