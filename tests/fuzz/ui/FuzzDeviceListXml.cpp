// An imported device list is a file from anywhere: reading it, taking its values and rewriting it
// around a new Cache must take any bytes, within the usual limits and within small ones that the
// input reaches. What the rewrite produces must read back under the same limits with exactly the
// items written, none of its elements skipped: the export writes nothing that the import refuses.
#include "GUI.DeviceListFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

void RoundTrip(const QByteArray& Bytes, const TDeviceFileLimits& Limits)
{
  std::vector<TDeviceFileItem> Items;
  try {
    Items = ParseDeviceListXml(Bytes, 45000.5, QStringLiteral("fuzz.xml"), Limits).Items;
  } catch (const EDeviceFileError&) {
  }
  QByteArray Written;
  try {
    Written = BuildDeviceListXml(Bytes, Items, QStringLiteral("fuzz.xml"), Limits);
  } catch (const EDeviceFileError&) {
    return;
  }
  try {
    const TDeviceListXml Back = ParseDeviceListXml(Written, 45000.5, QStringLiteral("fuzz.xml"), Limits);
    if (Back.Items.size() != Items.size() || Back.NoMAC != 0 || Back.RepeatedNames != 0 || Back.BeyondCount != 0)
      __builtin_trap();
  } catch (const EDeviceFileError&) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const QByteArray Bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
  RoundTrip(Bytes, {});
  TDeviceFileLimits Small;
  Small.Xml.Parts = 4 + qint64(Size % 61);
  Small.Xml.Attributes = 1 + int(Size % 5);
  Small.Xml.Depth = 1 + int(Size % 4);
  Small.Xml.Length = 8 + qint64(Size % 97);
  Small.Devices = 1 + int(Size % 3);
  RoundTrip(Bytes, Small);
  (void)CsvLine({QString::fromUtf8(Bytes)});
  return 0;
}
