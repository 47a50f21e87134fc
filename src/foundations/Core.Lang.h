#pragma once
// The interface translation table. Every interface text is written in English in the code and shown
// through Lang->Translate, which also accepts a text already translated into any language, so
// forms can be switched to another language by translating their current captions again.

#include <QLocale>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A translation table that cannot be loaded: missing resource, duplicate section or key, an entry
// before the first section header.
class ELangError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class TLanguage
{
public:
  struct TStringHash
  {
    using is_transparent = void;
    std::size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>{}(S); }
  };
  using TDict = std::unordered_map<std::string, std::string, TStringHash, std::equal_to<>>;

  // One language: English text -> translation, with the entries also kept in file order.
  struct TSection
  {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Entries;
    TDict Map;
  };

  // Loads ":/LANGDATA" and starts in the language of the user's locale (English when the table has
  // none for it). Throws ELangError when the resource is missing or malformed.
  TLanguage();
  // Loads the given LANGDATA bytes and starts in FirstLanguage (when the table has that section).
  explicit TLanguage(std::string_view Data, std::string_view FirstLanguage = "English");

  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // The text in the current language; a text no section holds comes back unchanged. A trailing
  // "..." is kept out of the look-up and put back on the result.
  std::string Translate(std::string_view Text) const;
  // The English text that Text stands for, Text itself when no section holds it; a trailing "..."
  // is kept. Windows that remember this key translate it again after a switch, rather than a text
  // that two English texts share in some languages.
  std::string EnglishText(std::string_view Text) const;
  // Translates every piece of Text between Delimiter characters, for file-dialog filters.
  std::string TranslateDelimited(std::string_view Text, char Delimiter) const;
  // Makes the section of exactly that name current; any other name changes nothing.
  void SetLanguage(std::string_view Name);
  // Clears List, adds every section name and sorts it with Less (byte order by default; the
  // language menu passes a case-insensitive rule).
  void GetLanguages(std::vector<std::string>& List,
                    const std::function<bool(const std::string&, const std::string&)>& Less = {}) const;
  const std::string& CurrentName() const { return FCurrentName; }

  // The loading steps. LoadFromData takes the raw bytes (byte-order mark and CR LF or LF lines),
  // LoadFromStrings the lines; both replace the whole table and throw ELangError on a malformed
  // table, leaving it empty. The current language is left as it was only by name: call SetLanguage.
  void LoadFromResource();
  void LoadFromData(std::string_view Data);
  void LoadFromStrings(const std::vector<std::string_view>& Lines);
  void BuildReverseMap();

  // Sections in file order; for checks of the shipped table.
  const std::vector<std::unique_ptr<TSection>>& Sections() const { return FSections; }
  const TSection* FindSection(std::string_view Name) const;

  // The section that a locale starts in: "English" when the table has no language for it.
  static std::string LanguageForLocale(const QLocale& Locale);
  // The locale whose texts a language of the table holds, for translations that come from outside
  // the table (Qt's own); English for a name the table does not have.
  static QLocale LocaleOfLanguage(std::string_view Name);

private:
  void Clear();

  std::vector<std::unique_ptr<TSection>> FSections;
  std::unordered_map<std::string, TSection*, TStringHash, std::equal_to<>> FByName;
  std::string FCurrentName;
  const TSection* FCurrentDict = nullptr;
  TDict FReverse;
};

// The process-wide table, built from ":/LANGDATA" and the user's locale on first use; only the GUI
// thread uses it. The program touches it first thing in main, so a broken table stops the start.
TLanguage& LangInstance();

struct TLangAccess
{
  TLanguage* operator->() const { return &LangInstance(); }
  TLanguage& operator*() const { return LangInstance(); }
};
inline constexpr TLangAccess Lang{};
