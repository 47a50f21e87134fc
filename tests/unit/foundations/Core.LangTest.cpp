/*
 * Tests TLanguage, which loads a table of "[Name]" sections of "key = value" lines, one section
 * per language keyed by English text, and translates text from any language into the current one.
 * A constructor takes the table text and the first language; SetLanguage, Translate, EnglishText
 * and TranslateDelimited then all work on the loaded sections. The load tests feed small hand-made
 * tables to LoadFromData, including malformed ones that must throw ELangError and leave nothing
 * loaded. The shipped tests read the built-in resource and check its bytes, its keys and
 * placeholders, the menu order and the locale mapping, and they end with the global Lang object.
 */
#include "Core.Lang.h"

#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

// Three languages that share two texts, in the resource's own layout.
const std::string Table = "\xEF\xBB\xBF"
                          "[English]\r\n"
                          "; translators: keep %s\r\n"
                          "Save to file = Save to file\r\n"
                          "Add = Add\r\n"
                          "Device %s; seen %d times = Device %s; seen %d times\r\n"
                          "\r\n"
                          "[German]\r\n"
                          ";Group\r\n"
                          "Save to file = In Datei speichern\r\n"
                          "Add = Hinzufügen\r\n"
                          "Device %s; seen %d times = Gerät %s; %d-mal gesehen\r\n"
                          "\r\n"
                          "[French]\r\n"
                          "Save to file = Enregistrer dans un fichier\r\n"
                          "Add = Ajouter\r\n"
                          "Device %s; seen %d times = Appareil %s ; vu %d fois\r\n"
                          "\r\n"
                          "[Russian]\r\n"
                          "Save to file = Сохранить в файл\r\n"
                          "Add = Добавить\r\n"
                          "Device %s; seen %d times = Устройство %s; замечено %d раз\r\n";

// Sort order for GetLanguages: both texts go through QString and compare ignoring case, so
// "Chinese (Simplified)" sorts before "Czech" because 'h' comes before 'z'.
bool CaseInsensitiveLess(const std::string& A, const std::string& B)
{
  return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) < 0;
}

// Translate finds the text in any section and returns the current section's value for the same
// key. So German "Hinzufügen" gives French "Ajouter", and an English key with English current
// gives itself.
TEST(LangTranslate, MapsAnyLanguageToTheCurrentOne)
{
  TLanguage lang(Table, "German");
  EXPECT_EQ(lang.CurrentName(), "German");
  EXPECT_EQ(lang.Translate("Add"), "Hinzufügen");
  lang.SetLanguage("French");
  EXPECT_EQ(lang.Translate("Hinzufügen"), "Ajouter");
  lang.SetLanguage("English");
  EXPECT_EQ(lang.Translate("Добавить"), "Add");
  EXPECT_EQ(lang.Translate("Add"), "Add");
  // A format is translated before it is filled, so placeholders stay in place.
  lang.SetLanguage("Russian");
  EXPECT_EQ(lang.Translate("Appareil %s ; vu %d fois"), "Устройство %s; замечено %d раз");
}

TEST(LangTranslate, DotsAndUnknownTexts)
{
  TLanguage lang(Table, "German");
  // A trailing "..." is cut off, the rest is looked up, and the dots are put back. "Add...."
  // leaves "Add." after the cut, which is no key, so the text comes back whole. Two dots are not
  // cut at all.
  const struct { const char* In; const char* Out; } cases[] = {
    {"Add...", "Hinzufügen..."},
    {"Ajouter...", "Hinzufügen..."},
    {"...", "..."},
    {"Add..", "Add.."},
    {"Add....", "Add...."},            // "Add." is not a key
    {"Unknown text", "Unknown text"},
    {"add", "add"},                    // keys are exact
    {" Add", " Add"},
    {"", ""},                          // the blank lines map the empty text to itself
  };
  for (const auto& c : cases)
    EXPECT_EQ(lang.Translate(c.In), c.Out) << c.In;
}

// EnglishText returns the key of whichever section holds the text, keeps a trailing "...", and
// does not change the current language.
TEST(LangTranslate, EnglishTextOfAnyLanguageWhateverIsCurrent)
{
  TLanguage lang(Table, "French");
  EXPECT_EQ(lang.EnglishText("Hinzufügen"), "Add");
  EXPECT_EQ(lang.EnglishText("Добавить..."), "Add...");
  EXPECT_EQ(lang.EnglishText("Add"), "Add");
  EXPECT_EQ(lang.EnglishText("Nicht im Buch"), "Nicht im Buch");
  EXPECT_EQ(lang.EnglishText("..."), "...");
  EXPECT_EQ(lang.CurrentName(), "French");
}

TEST(LangTranslate, DelimitedPiecesAreTranslatedOneByOne)
{
  TLanguage lang(Table, "French");
  // Each piece between delimiters is translated on its own, and pieces that are no key, such as
  // "*.txt", pass through. In "|Add||Hinzufügen|" the three empty pieces stay empty, so every
  // delimiter stays in place.
  EXPECT_EQ(lang.TranslateDelimited("Add|*.txt|Save to file|*.csv", '|'), "Ajouter|*.txt|Enregistrer dans un fichier|*.csv");
  EXPECT_EQ(lang.TranslateDelimited("|Add||Hinzufügen|", '|'), "|Ajouter||Ajouter|");
  EXPECT_EQ(lang.TranslateDelimited("Save to file", '|'), "Enregistrer dans un fichier");
  EXPECT_EQ(lang.TranslateDelimited("", '|'), "");
}

TEST(LangSetLanguage, OnlyAnExactSectionNameSwitches)
{
  TLanguage lang(Table, "German");
  // Names that differ from a section name by case, spacing or spelling are ignored, and the
  // current language stays German.
  for (const char* name : {"german", "GERMAN", "Klingon", "", " German"}) {
    lang.SetLanguage(name);
    EXPECT_EQ(lang.CurrentName(), "German") << name;
    EXPECT_EQ(lang.Translate("Add"), "Hinzufügen") << name;
  }
  lang.SetLanguage("German");
  EXPECT_EQ(lang.CurrentName(), "German");
  // A table without the requested first language starts with none and translates to English.
  TLanguage none(Table, "Swedish");
  EXPECT_EQ(none.CurrentName(), "");
  EXPECT_EQ(none.Translate("Ajouter..."), "Add...");
}

TEST(LangLoad, LineRules)
{
  // LF-only and lone-CR line ends, no byte-order mark, trimming, '=' and ';' inside entries.
  const std::string data = "[A]\n"
                           "  key one \t=\t value = with equals ; not a comment \x01\n"
                           "k;2=v\r"
                           "no equals sign here  \r\n"
                           ";comment = ignored\n"
                           "[Bé]\n"
                           "=empty key\n"
                           "[\n"
                           "x=1";
  TLanguage lang(data, "A");
  // Comment lines make no section, so only "A", "Bé" and the empty-named one count.
  ASSERT_EQ(lang.Sections().size(), 3u);
  const auto* a = lang.FindSection("A");
  ASSERT_NE(a, nullptr);
  using E = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(a->Entries, (E{{"key one", "value = with equals ; not a comment"}, {"k;2", "v"}, {"", "no equals sign here"}}));
  ASSERT_NE(lang.FindSection("Bé"), nullptr);
  EXPECT_EQ(lang.FindSection("Bé")->Entries, (E{{"", "empty key"}}));
  // A lone "[" loses its only character as well: a section with the empty name.
  EXPECT_EQ(lang.Sections()[2]->Name, "");
  EXPECT_EQ(lang.Sections()[2]->Entries, (E{{"x", "1"}}));
}

TEST(LangLoad, MalformedTablesFailWithAClearError)
{
  // Both blank-line cases come down to a duplicate key: a blank line and a line without '=' each
  // enter under the empty key.
  const struct { const char* Name; std::string Data; } cases[] = {
    {"two blank lines", "[A]\r\nx = y\r\n\r\n\r\n[B]\r\n"},
    {"blank line and line without '='", "[A]\r\n\r\nlonely\r\n"},
    {"duplicate key", "[A]\r\nx = 1\r\nx=2\r\n"},
    {"duplicate key after trimming", "[A]\r\nx = 1\r\n\tx\t= 2\r\n"},
    {"duplicate section", "[A]\r\nx = 1\r\n[B]\r\n[A]\r\n"},
    {"entry before the first header", "; fine\r\nx = 1\r\n[A]\r\n"},
    {"blank line before the first header", "\xEF\xBB\xBF\r\n[A]\r\n"},
  };
  for (const auto& c : cases) {
    TLanguage lang(Table, "German");
    // Each load is tried on a table already holding German, so the checks after it show the old
    // sections are dropped as well.
    EXPECT_THROW(lang.LoadFromData(c.Data), ELangError) << c.Name;
    // A failed load leaves no half-built table behind.
    EXPECT_TRUE(lang.Sections().empty()) << c.Name;
    // With nothing loaded, Translate returns its input unchanged.
    EXPECT_EQ(lang.Translate("Hinzufügen"), "Hinzufügen") << c.Name;
  }
  // Case matters, so these are different keys and sections.
  EXPECT_NO_THROW(TLanguage("[A]\r\nx = 1\r\nX = 2\r\n[a]\r\n"));
}

TEST(LangLoad, ReloadKeepsTheCurrentLanguageByName)
{
  TLanguage lang(Table, "French");
  // Loading replaces the sections, and "French" is looked up again by name in the new ones.
  lang.LoadFromData(Table);
  EXPECT_EQ(lang.CurrentName(), "French");
  EXPECT_EQ(lang.Translate("Add"), "Ajouter");
}

TEST(LangLoad, ReverseMapKeepsTheLastPair)
{
  // Two English texts share one German translation: it maps back to the one entered last.
  TLanguage lang("[English]\r\nSave = Save\r\nStore = Store\r\n\r\n[German]\r\nSave = Speichern\r\nStore = Speichern\r\n"
                 "\r\n[French]\r\nSave = Enregistrer\r\nStore = Stocker\r\n",
                 "French");
  // "Speichern" resolves to key "Store" because that pair was entered last, so the French value is
  // "Stocker", not "Enregistrer".
  EXPECT_EQ(lang.Translate("Speichern"), "Stocker");
}

TEST(LangLocale, FirstLanguageFromTheLocale)
{
  // Chinese is chosen by script or region: Hant, TW, HK and MO give Traditional, and the others
  // give Simplified. Both Norwegian locales give Norwegian. Languages with no section, and "C",
  // fall back to English.
  const struct { const char* Locale; const char* Section; } cases[] = {
    {"de_DE", "German"}, {"de_AT", "German"}, {"fr_CA", "French"}, {"pt_BR", "Portuguese"},
    {"es_MX", "Spanish"}, {"nb_NO", "Norwegian"}, {"nn_NO", "Norwegian"}, {"ru_RU", "Russian"},
    {"sv_FI", "Swedish"}, {"fi_FI", "Finnish"}, {"cs_CZ", "Czech"}, {"da_DK", "Danish"},
    {"it_CH", "Italian"}, {"ja_JP", "Japanese"}, {"ko_KR", "Korean"}, {"nl_BE", "Dutch"},
    {"pl_PL", "Polish"}, {"en_US", "English"}, {"tr_TR", "English"}, {"uk_UA", "English"},
    {"C", "English"},
    {"zh_TW", "Chinese (Traditional)"}, {"zh_HK", "Chinese (Traditional)"}, {"zh_MO", "Chinese (Traditional)"},
    {"zh_Hant_CN", "Chinese (Traditional)"}, {"zh_CN", "Chinese (Simplified)"}, {"zh_SG", "Chinese (Simplified)"},
    {"zh_Hans_HK", "Chinese (Simplified)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TLanguage::LanguageForLocale(QLocale(QString::fromLatin1(c.Locale))), c.Section) << c.Locale;
}

// The table the program ships.

const std::vector<std::string> ShippedOrder = {
  "English", "Russian", "Chinese (Simplified)", "Dutch", "French", "Swedish", "Czech", "Italian", "Portuguese",
  "German", "Polish", "Norwegian", "Chinese (Traditional)", "Spanish", "Japanese", "Korean", "Finnish", "Danish"};

// Returns the %s, %d and %u tokens in the order they appear, so comparing two results checks both
// count and order: "Device %s; seen %d times" gives {"%s", "%d"}.
std::vector<std::string> Placeholders(const std::string& S)
{
  static const std::regex re("%[sdu]");
  std::vector<std::string> r;
  for (auto it = std::sregex_iterator(S.begin(), S.end(), re); it != std::sregex_iterator(); ++it)
    r.push_back(it->str());
  return r;
}

TEST(LangShipped, FileLayout)
{
  // The file is read raw, without parsing, so this object exists only for the registration.
  TLanguage lang;  // registers the resource
  QFile f(QStringLiteral(":/LANGDATA"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  ASSERT_TRUE(bytes.endsWith("\r\n"));
  // With equal counts of "\n", "\r" and "\r\n", every line ends in CRLF and there is no lone CR or
  // LF.
  EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
  EXPECT_EQ(bytes.count("\r"), bytes.count("\r\n"));
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[English]\r\n;"));  // the translators' notes come first
  const QByteArray text = bytes.mid(3);
  // mid(3) skips the three-byte mark. Bytes that are not valid UTF-8 would be replaced on
  // decoding, so the round trip would differ.
  EXPECT_TRUE(QString::fromUtf8(text).toUtf8() == text);  // valid UTF-8
}

TEST(LangShipped, EverySectionHasTheEnglishKeysWithTheirPlaceholders)
{
  TLanguage lang;
  std::vector<std::string> names;
  for (const auto& s : lang.Sections())
    names.push_back(s->Name);
  ASSERT_EQ(names, ShippedOrder);

  const auto& english = *lang.Sections().front();
  std::vector<std::string> keys;
  for (const auto& [key, value] : english.Entries) {
    // In the English section each key is its own value, and these keys are the reference for every
    // section.
    EXPECT_EQ(key, value);
    keys.push_back(key);
  }
  // Every section but the last ends with its blank line.
  ASSERT_FALSE(keys.empty());
  ASSERT_EQ(keys.back(), "");
  keys.pop_back();
  for (const auto& key : keys) {
    EXPECT_FALSE(key.empty());
    // No key may end in "...", because Translate adds trailing dots back itself, as the dots test
    // shows.
    EXPECT_FALSE(key.ends_with("...")) << key;
  }

  for (std::size_t i = 0; i < lang.Sections().size(); ++i) {
    const auto& section = *lang.Sections()[i];
    auto entries = section.Entries;
    // Every section except the last ends with the {"", ""} pair from its blank line, and it is
    // dropped before comparing.
    if (i + 1 < lang.Sections().size()) {
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"", ""})) << section.Name;
      entries.pop_back();
    }
    // A language name must not be a key: the language menu's items pass through the table too.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), section.Name), 0) << section.Name;
    // Same count and same order as the English keys, so entries are compared by position.
    ASSERT_EQ(entries.size(), keys.size()) << section.Name;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(entries[k].first, keys[k]) << section.Name;
      EXPECT_FALSE(entries[k].second.empty()) << section.Name << ": " << keys[k];
      EXPECT_EQ(Placeholders(entries[k].second), Placeholders(keys[k])) << section.Name << ": " << keys[k];
      // A translation that spells another English text would send that text to the wrong entry.
      if (entries[k].second != keys[k]) {
        // A count of 0 in the English section's Map means the translation is not itself an English
        // text.
        EXPECT_EQ(english.Map.count(entries[k].second), 0u) << section.Name << ": " << keys[k];
      }
    }
  }
}

TEST(LangShipped, LanguageMenuOrder)
{
  // Empty data loads nothing, and LoadFromResource then fills the table.
  TLanguage lang(std::string_view{}, "English");
  lang.LoadFromResource();
  // "stale" shows GetLanguages replaces the list instead of appending: 18 is exactly the shipped
  // section count.
  std::vector<std::string> list{"stale"};
  lang.GetLanguages(list, CaseInsensitiveLess);
  ASSERT_EQ(list.size(), 18u);
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 6),
            (std::vector<std::string>{"Chinese (Simplified)", "Chinese (Traditional)", "Czech", "Danish", "Dutch", "English"}));
  EXPECT_EQ(list.back(), "Swedish");
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), CaseInsensitiveLess));
}

TEST(LangShipped, EveryLanguageStandsForALocaleThatLeadsBackToIt)
{
  TLanguage lang;
  for (const auto& section : lang.Sections())
    EXPECT_EQ(TLanguage::LanguageForLocale(TLanguage::LocaleOfLanguage(section->Name)), section->Name);
  // A name that matches no section exactly, such as lowercase "german", gives an English locale.
  EXPECT_EQ(TLanguage::LocaleOfLanguage("german").language(), QLocale::English);
}

TEST(LangShipped, GlobalTableTranslates)
{
  // The global table is shared across tests, so its language is saved here and restored at the
  // end.
  const std::string saved = Lang->CurrentName();
  Lang->SetLanguage("German");
  EXPECT_EQ(Lang->Translate("This computer..."), "Dieser Computer...");
  EXPECT_EQ(Lang->Translate("Download Now"), "Jetzt herunterladen");
  // Only the exact key is in the table: the entry dialog's title and the menu caption stay English.
  EXPECT_EQ(Lang->Translate("Partial match"), "Teilweise Übereinstimmung");
  // Keys match case exactly, so "Partial Match" and "Language" have no entry and come back as they
  // are.
  EXPECT_EQ(Lang->Translate("Partial Match"), "Partial Match");
  EXPECT_EQ(Lang->Translate("Language"), "Language");
  // None of the file-filter pieces is a key, so the whole string comes back unchanged.
  EXPECT_EQ(Lang->TranslateDelimited("TXT|*.txt|CSV|*.csv|HTML|*.htm", '|'), "TXT|*.txt|CSV|*.csv|HTML|*.htm");
  Lang->SetLanguage("English");
  // Russian text maps back to its English key while English is current.
  EXPECT_EQ(Lang->Translate("Этот компьютер"), "This computer");
  Lang->SetLanguage(saved);
}

} // namespace
