#pragma once
// The table's own text of a key in one language, read from its section (not through Translate).
#include "Core.Lang.h"
#include "GUI.Common.h"

#include <QString>

#include <gtest/gtest.h>

#include <string_view>

namespace TestSupport {

inline QString In(const char* Language, const char* Key)
{
  const TLanguage::TSection* Section = Lang->FindSection(Language);
  EXPECT_NE(Section, nullptr) << Language;
  if (!Section)
    return {};
  const auto It = Section->Map.find(std::string_view(Key));
  EXPECT_NE(It, Section->Map.end()) << Language << ": " << Key;
  return It == Section->Map.end() ? QString() : QStr(It->second);
}

} // namespace TestSupport
