// Loads arbitrary bytes as a translation table and, when they load, translates with every section.
#include "Core.Lang.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  TLanguage lang(std::string_view{}, "");
  try {
    lang.LoadFromData(bytes);
  } catch (const ELangError&) {
    return 0;
  }
  // Lines of the input double as texts to translate.
  const std::string_view probe = bytes.substr(0, bytes.find('\n'));
  for (const auto& section : lang.Sections()) {
    lang.SetLanguage(section->Name);
    for (const auto& [key, value] : section->Entries) {
      (void)lang.Translate(value);
      (void)lang.Translate(key + "...");
    }
    (void)lang.Translate(probe);
    (void)lang.TranslateDelimited(probe, '|');
  }
  return 0;
}
