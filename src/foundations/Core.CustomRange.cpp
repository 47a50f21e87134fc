/*
 * Converts a custom range list to and from its comma-separated text and counts the addresses it
 * covers. GetText writes each pair as first-last and quotes it when needed. SetText clears the
 * list, splits at commas and adds each parsed pair, so a bad item raises after the earlier ones
 * were added.
 */
#include "Core.CustomRange.h"

#include "Core.Lang.h"

namespace {

// A comma-text item needs quotes only when the split would otherwise change it.
std::string QuoteCommaItem(const std::string& Item)
{
  bool NeedsQuotes = false;
  for (const char C : Item)
    if (static_cast<unsigned char>(C) <= ' ' || C == ',' || C == '"') {
      NeedsQuotes = true;
      break;
    }
  if (!NeedsQuotes)
    return Item;
  std::string Result = "\"";
  for (const char C : Item) {
    if (C == '"')
      Result += '"';
    Result += C;
  }
  Result += '"';
  return Result;
}

} // namespace

std::string TCustomRange::PairToText(const TIPAddrPair& Pair)
{
  return IPToStr(Pair.First) + '-' + IPToStr(Pair.Last);
}

TIPAddrPair TCustomRange::TextToPair(std::string_view Text)
{
  TIPAddrPair Pair{};
  try {
    const std::size_t Dash = Text.find('-');
    // Exactly one dash is accepted; any other shape leaves Pair zeroed, so the validity check
    // below raises.
    if (Dash != std::string_view::npos && Text.find('-', Dash + 1) == std::string_view::npos)
      Pair = MakeIPAddrPair(StrToIP(Text.substr(0, Dash)), StrToIP(Text.substr(Dash + 1)));
  } catch (const EConvertError&) {
    // A parse error ends in the same translated message instead of escaping as EConvertError.
    Pair = TIPAddrPair{};
  }
  if (!IsValidIPAddrPair(Pair))
    throw Exception(Format(Lang->Translate("%s is not a valid range"), {Text}));
  return Pair;
}

std::string TCustomRange::GetText() const
{
  std::string Result;
  for (std::size_t I = 0; I < size(); ++I) {
    if (I)
      Result += ',';
    Result += QuoteCommaItem(PairToText((*this)[I]));
  }
  return Result;
}

void TCustomRange::SetText(std::string_view Text)
{
  Clear();
  if (Text.empty())
    return;
  for (const std::string& Item : SplitDelimitedText(Text, ',', true))
    Add(TextToPair(Item));
}

std::uint32_t TCustomRange::AddressToNumber(const TIPAddr& Addr)
{
  switch (Addr.AddrType) {
  case atIPv4:
    return ntohl(Addr.V4);
  case atIPv6:
    return std::uint32_t(Addr.V6.u6_addr8[12]) << 24 | std::uint32_t(Addr.V6.u6_addr8[13]) << 16 |
           std::uint32_t(Addr.V6.u6_addr8[14]) << 8 | Addr.V6.u6_addr8[15];
  }
  return 0;
}

std::uint64_t TCustomRange::AddressCount() const
{
  std::uint64_t Count = 0;
  for (const TIPAddrPair& Pair : *this)
    if (IsValidIPAddrPair(Pair))
      Count += std::uint64_t(AddressToNumber(Pair.Last)) - AddressToNumber(Pair.First) + 1;
  return Count;
}
