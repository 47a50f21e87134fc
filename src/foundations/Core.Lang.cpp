/*
 * Loads a line-based translation table into per-language sections, keeps a reverse map from every
 * translation back to its English key, and translates through both. Loading runs LoadFromData,
 * which drops a byte-order mark and splits lines, then LoadFromStrings, which builds the sections,
 * then BuildReverseMap. Translate first maps a known translation back to English, then looks that
 * key up in the current section. The constructors choose the starting section after loading, and
 * LangInstance holds the one shared table.
 */
#include "Core.Lang.h"

#include <QFile>

#include <algorithm>

// The resource lives in this static library; registering it here makes it available however the
// linker orders the static initialisers.
static void EnsureLangResource()
{
  // Registers the resource only when its path is not already found.
  if (!QFile::exists(QStringLiteral(":/LANGDATA")))
    Q_INIT_RESOURCE(corvane_lang);
}

namespace {

constexpr std::string_view Dots = "...";

// Blanks and control characters (everything up to the space) go at both ends; UTF-8 bytes stay.
std::string_view TrimText(std::string_view S)
{
  std::size_t b = 0;
  std::size_t e = S.size();
  // Both loops stop once b meets e, so an all-blank text gives an empty view.
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ')
    --e;
  return S.substr(b, e - b);
}

// Splits at CR LF, LF or a lone CR; a final line break adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view Data)
{
  std::vector<std::string_view> Lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < Data.size()) {
    const char c = Data[i];
    if (c == '\r' || c == '\n') {
      Lines.push_back(Data.substr(start, i - start));
      // CR LF counts as one break: the LF is skipped here so it adds no empty line, and "a\r\nb"
      // gives "a" and "b".
      if (c == '\r' && i + 1 < Data.size() && Data[i + 1] == '\n')
        ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  // Text after the last break is the final line; when the data ends in a break, start equals the
  // size and nothing is added.
  if (start < Data.size())
    Lines.push_back(Data.substr(start));
  return Lines;
}

std::string Quoted(std::string_view S)
{
  std::string r = "\"";
  // Error messages quote at most the first 80 bytes of a name or key.
  r.append(S.substr(0, 80));
  r += '"';
  return r;
}

} // namespace

TLanguage::TLanguage()
{
  LoadFromResource();
  SetLanguage(LanguageForLocale(QLocale::system()));
}

TLanguage::TLanguage(std::string_view Data, std::string_view FirstLanguage)
{
  LoadFromData(Data);
  SetLanguage(FirstLanguage);
}

void TLanguage::Clear()
{
  FCurrentDict = nullptr;
  FReverse.clear();
  FByName.clear();
  FSections.clear();
}

void TLanguage::LoadFromResource()
{
  EnsureLangResource();
  QFile f(QStringLiteral(":/LANGDATA"));
  if (!f.open(QIODevice::ReadOnly))
    throw ELangError("The translation table (resource LANGDATA) is missing");
  const QByteArray bytes = f.readAll();
  LoadFromData(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void TLanguage::LoadFromData(std::string_view Data)
{
  if (Data.starts_with("\xEF\xBB\xBF"))
    Data.remove_prefix(3);
  LoadFromStrings(SplitLines(Data));
  BuildReverseMap();
}

void TLanguage::LoadFromStrings(const std::vector<std::string_view>& Lines)
{
  // The current section goes with the old table; it is chosen again by name afterwards.
  const std::string current = FCurrentName;
  // Clearing FCurrentName as well means that when the new table lacks the old language,
  // CurrentName reads empty instead of naming a section that is gone.
  Clear();
  FCurrentName.clear();
  try {
    TSection* receiving = nullptr;
    std::size_t lineNo = 0;
    for (std::string_view line : Lines) {
      ++lineNo;
      if (!line.empty() && line.front() == '[') {
        // The last character is the closing bracket and is not examined.
        std::string_view name = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
        // The transparent hash lets the view be looked up without building a string; a second
        // header of the same name raises with its line number.
        if (FByName.contains(name))
          throw ELangError("Duplicate language " + Quoted(name) + " in line " + std::to_string(lineNo) +
                           " of the translation table");
        auto section = std::make_unique<TSection>();
        section->Name = std::string(name);
        receiving = section.get();
        // The map points into the section the vector owns; unique_ptr keeps that address fixed as
        // more sections are pushed.
        FByName.emplace(section->Name, receiving);
        FSections.push_back(std::move(section));
        continue;
      }
      // Only lines starting with ';' are skipped; every other line that is not a header is stored
      // as an entry of the current section.
      if (!line.empty() && line.front() == ';')
        continue;
      if (!receiving)
        throw ELangError("Line " + std::to_string(lineNo) + " of the translation table comes before its first language");
      std::string_view key;
      std::string_view value;
      // Key and value are trimmed at both ends; a line without '=' stores its trimmed text under
      // the empty key.
      if (const auto eq = line.find('='); eq != std::string_view::npos) {
        key = TrimText(line.substr(0, eq));
        value = TrimText(line.substr(eq + 1));
      } else {
        value = TrimText(line);
      }
      // emplace refuses a key already present, so a repeated key within one section raises; the
      // same key in another section is allowed.
      auto [it, added] = receiving->Map.emplace(std::string(key), std::string(value));
      if (!added)
        throw ELangError("Duplicate text " + Quoted(key) + " in language " + Quoted(receiving->Name) + " (line " +
                         std::to_string(lineNo) + " of the translation table)");
      // Entries copies the key and value in file order; the reverse map is built from this list,
      // so that order decides which key wins.
      receiving->Entries.emplace_back(it->first, it->second);
    }
  } catch (...) {
    // On any failure the partly built table is dropped, leaving the object empty; FReverse is
    // empty too, since BuildReverseMap has not run.
    Clear();
    throw;
  }
  // Picks the previous language again by name; when the new table lacks it, no section is current
  // and Translate only maps back to English.
  SetLanguage(current);
}

void TLanguage::BuildReverseMap()
{
  FReverse.clear();
  for (const auto& section : FSections)
    for (const auto& [english, translation] : section->Entries)
      FReverse.insert_or_assign(translation, english);
}

const TLanguage::TSection* TLanguage::FindSection(std::string_view Name) const
{
  const auto it = FByName.find(Name);
  return it == FByName.end() ? nullptr : it->second;
}

void TLanguage::SetLanguage(std::string_view Name)
{
  // Returns early only when that name is current and a section is selected, so after Clear has
  // dropped FCurrentDict the name is looked up again.
  if (Name == FCurrentName && FCurrentDict)
    return;
  // An unknown name leaves both the current name and the current section as they were.
  if (const TSection* section = FindSection(Name)) {
    FCurrentName = section->Name;
    FCurrentDict = section;
  }
}

std::string TLanguage::Translate(std::string_view Text) const
{
  const bool dots = Text.ends_with(Dots);
  std::string_view base = dots ? Text.substr(0, Text.size() - Dots.size()) : Text;
  // Mapping back to English first lets a caption already shown in another language be translated
  // afresh into the current one.
  if (const auto r = FReverse.find(base); r != FReverse.end())
    base = r->second;
  // Without a current section, or with no entry for the key, the English key (or the unchanged
  // input) is returned.
  if (FCurrentDict)
    if (const auto t = FCurrentDict->Map.find(base); t != FCurrentDict->Map.end())
      base = t->second;
  std::string result(base);
  // "Open..." looks up "Open" and gets "..." added back to its translation.
  if (dots)
    result.append(Dots);
  return result;
}

std::string TLanguage::EnglishText(std::string_view Text) const
{
  const bool dots = Text.ends_with(Dots);
  std::string_view base = dots ? Text.substr(0, Text.size() - Dots.size()) : Text;
  if (const auto r = FReverse.find(base); r != FReverse.end())
    base = r->second;
  std::string result(base);
  if (dots)
    result.append(Dots);
  return result;
}

std::string TLanguage::TranslateDelimited(std::string_view Text, char Delimiter) const
{
  std::string result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = Text.find(Delimiter, start);
    // Each piece is translated on its own, empty ones included; with '|', "A|B" gives
    // Translate("A"), "|", Translate("B").
    result += Translate(Text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos)
      break;
    result += Delimiter;
    start = pos + 1;
  }
  return result;
}

void TLanguage::GetLanguages(std::vector<std::string>& List,
                             const std::function<bool(const std::string&, const std::string&)>& Less) const
{
  List.clear();
  for (const auto& section : FSections)
    List.push_back(section->Name);
  // stable_sort keeps file order among names the supplied rule treats as equal.
  if (Less)
    std::stable_sort(List.begin(), List.end(), Less);
  else
    std::sort(List.begin(), List.end());
}

std::string TLanguage::LanguageForLocale(const QLocale& Locale)
{
  switch (Locale.language()) {
  case QLocale::Chinese: {
    const QLocale::Script script = Locale.script();
    // An explicit Han script decides first; only when the locale names neither does the territory
    // choose, and any other territory falls back to English.
    if (script == QLocale::TraditionalHanScript)
      return "Chinese (Traditional)";
    if (script == QLocale::SimplifiedHanScript)
      return "Chinese (Simplified)";
    switch (Locale.territory()) {
    case QLocale::Taiwan:
    case QLocale::HongKong:
    case QLocale::Macao:
      return "Chinese (Traditional)";
    case QLocale::China:
    case QLocale::Singapore:
      return "Chinese (Simplified)";
    default:
      return "English";
    }
  }
  case QLocale::Czech: return "Czech";
  case QLocale::Danish: return "Danish";
  case QLocale::German: return "German";
  case QLocale::Spanish: return "Spanish";
  case QLocale::Finnish: return "Finnish";
  case QLocale::French: return "French";
  case QLocale::Italian: return "Italian";
  case QLocale::Japanese: return "Japanese";
  case QLocale::Korean: return "Korean";
  case QLocale::Dutch: return "Dutch";
  case QLocale::NorwegianBokmal:
  case QLocale::NorwegianNynorsk: return "Norwegian";
  case QLocale::Polish: return "Polish";
  case QLocale::Portuguese: return "Portuguese";
  case QLocale::Russian: return "Russian";
  case QLocale::Swedish: return "Swedish";
  default: return "English";
  }
}

QLocale TLanguage::LocaleOfLanguage(std::string_view Name)
{
  struct TEntry
  {
    std::string_view Name;
    QLocale::Language Language;
    QLocale::Script Script;
    QLocale::Territory Territory;
  };
  // The table's Portuguese is Brazil's and its Norwegian is Bokmål.
  static constexpr TEntry Locales[] = {
      {"Chinese (Simplified)", QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China},
      {"Chinese (Traditional)", QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan},
      {"Czech", QLocale::Czech, QLocale::AnyScript, QLocale::Czechia},
      {"Danish", QLocale::Danish, QLocale::AnyScript, QLocale::Denmark},
      {"Dutch", QLocale::Dutch, QLocale::AnyScript, QLocale::Netherlands},
      {"Finnish", QLocale::Finnish, QLocale::AnyScript, QLocale::Finland},
      {"French", QLocale::French, QLocale::AnyScript, QLocale::France},
      {"German", QLocale::German, QLocale::AnyScript, QLocale::Germany},
      {"Italian", QLocale::Italian, QLocale::AnyScript, QLocale::Italy},
      {"Japanese", QLocale::Japanese, QLocale::AnyScript, QLocale::Japan},
      {"Korean", QLocale::Korean, QLocale::AnyScript, QLocale::SouthKorea},
      {"Norwegian", QLocale::NorwegianBokmal, QLocale::AnyScript, QLocale::Norway},
      {"Polish", QLocale::Polish, QLocale::AnyScript, QLocale::Poland},
      {"Portuguese", QLocale::Portuguese, QLocale::AnyScript, QLocale::Brazil},
      {"Russian", QLocale::Russian, QLocale::AnyScript, QLocale::Russia},
      {"Spanish", QLocale::Spanish, QLocale::AnyScript, QLocale::Spain},
      {"Swedish", QLocale::Swedish, QLocale::AnyScript, QLocale::Sweden},
  };
  // Names are matched exactly, case included, so "german" gets the US English locale below.
  for (const TEntry& E : Locales)
    if (E.Name == Name)
      return QLocale(E.Language, E.Script, E.Territory);
  return QLocale(QLocale::English, QLocale::UnitedStates);
}

TLanguage& LangInstance()
{
  // Built on the first call; when the constructor throws, the static stays uninitialised and the
  // next call tries again.
  static const std::unique_ptr<TLanguage> instance = std::make_unique<TLanguage>();
  return *instance;
}
