// An imported device list is a file from anywhere: reading it, taking its values and rewriting it
// around a new Cache must take any bytes. What the rewrite produces must read back with exactly the
// items written, none of its elements skipped.
#include "GUI.DeviceListFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const QByteArray Bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
  std::vector<TDeviceFileItem> Items;
  try {
    Items = ParseDeviceListXml(Bytes, 45000.5, QStringLiteral("fuzz.xml")).Items;
  } catch (const EDeviceFileError&) {
  }
  try {
    const QByteArray Written = BuildDeviceListXml(Bytes, Items, QStringLiteral("fuzz.xml"));
    const TDeviceListXml Back = ParseDeviceListXml(Written, 45000.5, QStringLiteral("fuzz.xml"));
    if (Back.Items.size() != Items.size() || Back.NoMAC != 0 || Back.RepeatedNames != 0 || Back.BeyondCount != 0)
      __builtin_trap();
  } catch (const EDeviceFileError&) {
  }
  (void)CsvLine({QString::fromUtf8(Bytes)});
  return 0;
}
