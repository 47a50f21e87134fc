/*
 * Parses a text table of six-hex-digit OUIs and names into a map keyed by the 24-bit OUI. The text
 * comes either from the ":/OUI" Qt resource, inflated first when it is stored compressed, or from
 * the caller. GetVendor packs a MAC's first three bytes with OUIKey and looks that key up.
 * VendorDict builds one shared table on first use.
 */
#include "Core.Vendor.h"
#include "RTL.SysUtils.h"

#include <QResource>

#include <algorithm>
#include <memory>

namespace {

bool IsTrimmed(char C)
{
  // Space and every control byte count as blank; the unsigned cast keeps UTF-8 bytes (0x80 and up)
  // inside the name.
  return static_cast<unsigned char>(C) <= ' ';
}

std::unique_ptr<TVendorDict> GVendorDict;

} // namespace

TVendorDict::TVendorDict()
{
  const QResource Resource(QStringLiteral(":/OUI"));
  if (!Resource.isValid())
    throw Exception("The MAC vendor table resource \":/OUI\" is missing");
  if (Resource.compressionAlgorithm() == QResource::NoCompression) {
    LoadFromData(std::string_view(reinterpret_cast<const char*>(Resource.data()), std::size_t(Resource.size())));
  } else {
    // The inflated copy lives only in this branch, which is enough because LoadFromData copies
    // each name into its own string.
    const QByteArray Data = Resource.uncompressedData();
    LoadFromData(std::string_view(Data.constData(), std::size_t(Data.size())));
  }
}

TVendorDict::TVendorDict(std::string_view Data)
{
  LoadFromData(Data);
}

void TVendorDict::LoadFromData(std::string_view Data)
{
  // Lines end in LF, CR LF or CR, as a string list reads them; a final line break adds no line.
  std::size_t Lines = 0;
  for (const char C : Data)
    Lines += C == '\n';
  reserve(Lines + 1);

  std::size_t Pos = 0;
  // Empty input leaves an empty table. A blank line, even one between two other lines, fails the
  // key check below and raises.
  while (Pos < Data.size()) {
    std::size_t End = Pos;
    while (End < Data.size() && Data[End] != '\n' && Data[End] != '\r')
      ++End;
    const std::string_view Line = Data.substr(Pos, End - Pos);
    Pos = End;
    if (Pos < Data.size() && Data[Pos] == '\r')
      ++Pos;
    if (Pos < Data.size() && Data[Pos] == '\n')
      ++Pos;

    std::uint32_t Key = 0;
    // Offsets 2 and 5 are the separators and are not examined, so "00-1A-2B" gives the key
    // 0x001A2B.
    static constexpr std::size_t KeyChars[] = {0, 1, 3, 4, 6, 7};
    for (const std::size_t I : KeyChars) {
      const int Digit = I < Line.size() ? HexDigitValue(Line[I]) : -1;
      if (Digit < 0) {
        clear();
        throw EConvertError("Invalid vendor table line: \"" + std::string(Line.substr(0, 80)) + "\"");
      }
      Key = Key << 4 | std::uint32_t(Digit);
    }
    std::string_view Name = Line.size() > 9 ? Line.substr(9) : std::string_view();
    while (!Name.empty() && IsTrimmed(Name.front()))
      Name.remove_prefix(1);
    while (!Name.empty() && IsTrimmed(Name.back()))
      Name.remove_suffix(1);
    // A repeated OUI keeps the name from its last line.
    insert_or_assign(Key, std::string(Name));
  }
}

const std::string& TVendorDict::GetVendor(const THWAddr& MAC) const
{
  static const std::string Empty;
  const auto It = find(OUIKey(MAC));
  return It == end() ? Empty : It->second;
}

TVendorDict& VendorDict()
{
  // make_unique raises before the assignment, so a failed load leaves GVendorDict empty.
  if (!GVendorDict)
    GVendorDict = std::make_unique<TVendorDict>();
  return *GVendorDict;
}
