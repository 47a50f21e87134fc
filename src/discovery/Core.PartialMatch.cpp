/*
 * Keeps rules that match a device by the first three bytes of its MAC and give it an Info text,
 * mirrored in table PARTIAL. LoadFromDatabase fills the list from the table. AddItem and
 * DeleteItem write to the table first and change memory afterwards. ApplyPartialRules marks each
 * device whose MAC starts with a rule's prefix as Known, carrying that rule's Info, and saves all
 * changes in one transaction before touching the in-memory device list.
 */
#include "Core.PartialMatch.h"

#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "RTL.SysUtils.h"

#include <algorithm>
#include <cstdio>

std::string TPartialItem::GetHWAddrText() const
{
  // "AA:BB:CC" takes 8 characters plus the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X", Prefix[0], Prefix[1], Prefix[2]);
  return text;
}

// The hex pairs are read at offsets 0, 3 and 6 and the separators are not checked; a short text or
// any non-hex digit leaves the prefix all zero. "00:1A:2B" gives the bytes 00, 1A, 2B.
void TPartialItem::SetHWAddrText(const std::string& Text)
{
  Prefix = {};
  if (Text.size() < 8)
    return;
  std::array<std::uint8_t, 3> bytes{};
  for (int i = 0; i < 3; ++i) {
    const int hi = HexDigitValue(Text[i * 3]);
    const int lo = HexDigitValue(Text[i * 3 + 1]);
    if (hi < 0 || lo < 0)
      return;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  Prefix = bytes;
}

std::string TPartialItem::ToString() const
{
  THWAddr mac{};
  std::copy(Prefix.begin(), Prefix.end(), mac.Bytes.begin());
  const std::string text = Formatter().FormatMAC(mac);
  // The prefix is formatted as a full MAC with a zero tail, and the first half of that text is
  // kept.
  return text.substr(0, text.size() / 2);
}

void TPartialList::LoadFromDatabase()
{
  TDatabase& db = Database();
  TSQLiteStatement stmt(db, "SELECT * FROM PARTIAL");
  while (db.Step()) {
    auto item = std::make_unique<TPartialItem>();
    item->SetHWAddrText(db.ColumnText("HWADDR"));
    item->Info = db.ColumnText("INFO");
    FItems.push_back(std::move(item));
  }
  stmt.Finalize();
}

int TPartialList::AddItem(std::unique_ptr<TPartialItem>& Item)
{
  TDatabase& db = Database();
  {
    TSQLiteStatement stmt(db, "INSERT INTO PARTIAL VALUES (:HWADDR, :INFO)");
    db.BindText("HWADDR", Item->GetHWAddrText());
    db.BindText("INFO", Item->Info);
    // On a refused row the statement's guard finalizes it, keeping the first error.
    db.ExecPrepared();
    stmt.Finalize();
  }
  FItems.push_back(std::move(Item));
  // The item is moved in only after the insert, which leaves the caller's pointer empty; the
  // returned index is its place at the end of the list.
  return static_cast<int>(FItems.size() - 1);
}

void TPartialList::DeleteItem(const TPartialItem* Item)
{
  // A pointer that is not in the list is a no-op, and the table is left untouched.
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == Item; });
  if (it == FItems.end())
    return;
  TDatabase& db = Database();
  // The delete goes by prefix text, so every row with that prefix leaves the table; erase then
  // frees the item, and Item dangles afterwards.
  TSQLiteStatement stmt(db, "DELETE FROM PARTIAL WHERE HWADDR = :HWADDR");
  db.BindText("HWADDR", Item->GetHWAddrText());
  db.ExecPrepared();
  stmt.Finalize();
  FItems.erase(it);
}

bool TPartialList::FindPrefix(const THWAddr& MAC, std::string& Info) const
{
  Info.clear();
  for (const auto& item : FItems)
    if (std::equal(item->Prefix.begin(), item->Prefix.end(), MAC.Bytes.begin())) {
      Info = item->Info;
      return true;
    }
  return false;
}

std::size_t ApplyPartialRules(TDeviceDict& Devices, const TPartialList& Rules, TDatabase& Db)
{
  std::vector<TDeviceItem> Changed;
  std::string Info;
  for (const auto& [MAC, Item] : Devices)
    if (Rules.FindPrefix(MAC, Info) && (!Item->Known || Item->Info != Info)) {
      TDeviceItem Copy = *Item;
      Copy.Known = true;
      Copy.Info = Info;
      Changed.push_back(std::move(Copy));
    }
  if (Changed.empty())
    return 0;
  // All saves share one transaction, and the dictionary changes only after the commit, so a failed
  // save leaves memory matching the table.
  TSQLiteTransaction Tx(Db);
  for (const TDeviceItem& Item : Changed)
    Db.SaveDevice(Item);
  Tx.Commit();
  for (const TDeviceItem& Item : Changed) {
    TDeviceItem& Stored = Devices.FindOrAdd(Item.HWAddr);
    Stored.Known = true;
    Stored.Info = Item.Info;
  }
  return Changed.size();
}

namespace {
std::unique_ptr<TPartialList> GPartialList;
}

TPartialList& PartialList()
{
  // Created on first use and kept until FreePartialList.
  if (!GPartialList)
    GPartialList = std::make_unique<TPartialList>();
  return *GPartialList;
}

void FreePartialList()
{
  GPartialList.reset();
}
