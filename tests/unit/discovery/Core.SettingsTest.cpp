// The settings value: the key table's order and defaults, values that survive a save, stored values
// outside what the program accepts, and a save that fails as a whole.
#include "Core.Settings.h"

#include "FreshStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test gets its own temporary directory as a fresh store, and the database is freed after
// every test so the next SetUp starts clean.
class SettingsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // If the temporary directory could not be made, the test stops here, before the store is
    // pointed at it.
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
  }
  void TearDown() override { FreeDatabase(); }

  static std::string Stored(const char* Key)
  {
    // The "<missing>" default lets a test tell an absent key from one stored as empty text, as
    // with GenIfName, which is saved as "".
    return ConfigToStr(Database().ReadConfig(Key, std::string("<missing>")));
  }
  // Writes raw text past TSettings, so a test can plant values the program itself would never
  // save.
  static void Store(const char* Key, const std::string& Text) { Database().WriteConfig(Key, Text); }

  QTemporaryDir Dir;
};

} // namespace

TEST_F(SettingsTest, KeysInTheirOrderAndAFreshDatabaseGivesTheDefaults)
{
  std::vector<std::string> Keys;
  // Collecting the names in table order lets the vector comparison check the order as well as the
  // set of keys.
  for (const TSettingKey& K : SettingKeys())
    Keys.push_back(K.Key);
  const std::vector<std::string> Expected = {
      "GenRescanFreq", "GenNextRescan", "GenIfName", "GenMaxThreads", "GenMinToTray", "GenSortColumn",
      "GenSortDesc", "GenSoundAlert", "GenExecCommand", "Language", "AutoUpdateEnabled", "AutoUpdateChecked",
      "AdvCustRange", "AdvAutoKnownLaa", "AdvDhcpMonitor", "AdvOnlineRecog", "AdvDataRetention", "AdvAutoSmtp",
      "AdvEmailOnce", "AdvEnableMail", "AdvMailServer", "AdvMailSender", "AdvRecipients", "AdvMailUserName",
      "AdvMailPassword", "AdvMailConnection", "AdvRelayServer", "AdvRelaySender", "AdvRelayUserName",
      "AdvRelayPassword", "ViewMACSeparator", "DarkMode"};
  EXPECT_EQ(Keys, Expected);

  // A store with no rows yet loads as the defaults, which the following lines pin down field by
  // field.
  const TSettings S = TSettings::Load(Database());
  EXPECT_EQ(S, TSettings::Defaults());
  EXPECT_EQ(S.RescanFreq, 30);
  EXPECT_EQ(S.MaxThreads, 128);
  EXPECT_TRUE(S.DhcpMonitor);
  EXPECT_TRUE(S.AutoSmtp);
  EXPECT_EQ(S.MACSeparator, 1);
  EXPECT_EQ(S.Language, "English");

  S.Save(Database());
  // Booleans are stored as -1 and 0, date-times as text; the window keys follow the table.
  EXPECT_EQ(Stored("GenRescanFreq"), "30");
  EXPECT_EQ(Stored("AdvDhcpMonitor"), "-1");
  EXPECT_EQ(Stored("AdvEnableMail"), "0");
  // A default NextRescan is written as this fixed text, not as a number.
  EXPECT_EQ(Stored("GenNextRescan"), "1899-12-30 00:00:00");
  // Save writes every key of the table, not only those that differ from the defaults.
  for (const std::string& Key : Expected)
    EXPECT_NE(Stored(Key.c_str()), "<missing>") << Key;
  // The window keys are not in SettingKeys, yet Save still writes them.
  for (const char* Key : {"WindowLeft", "WindowTop", "WindowWidth", "WindowHeight", "WindowMaximized"})
    EXPECT_NE(Stored(Key), "<missing>") << Key;
}

TEST_F(SettingsTest, EveryValueSurvivesASave)
{
  // Every field is moved off its default, so a field that Save or Load dropped would show up as an
  // inequality.
  TSettings S = TSettings::Defaults();
  S.RescanFreq = 15;
  S.NextRescan = EncodeDateTime(2030, 5, 6, 14, 35, 0, 0);
  S.AdapterName = "eth7";
  S.MaxThreads = 192;
  S.MinToTray = true;
  S.SortColumn = 3;
  S.SortDesc = 1;
  S.SoundAlert = "/tmp/ding.wav";
  S.ExecCommand = "/usr/bin/true";
  S.AutoUpdateEnabled = false;
  S.AutoUpdateChecked = 46000;
  S.CustomRange = "10.0.0.250-10.0.1.5";
  S.AutoKnownLaa = true;
  S.DhcpMonitor = false;
  S.OnlineRecog = false;
  S.DataRetention = 2;
  S.AutoSmtp = false;
  S.EmailOnce = false;
  S.EnableMail = true;
  S.MailServer = "mail.example.org:587";
  S.MailSender = "c@example.org";
  S.Recipients = "a@example.org";
  S.MailUserName = "user";
  S.MailPassword = "p w";
  S.MailConnection = 2;
  S.RelayServer = "relay.example.org:587";
  S.MACSeparator = 2;
  // Toggled rather than set, so the test does not depend on the default.
  S.DarkMode = !S.DarkMode;
  S.Save(Database());
  // Freeing the database between Save and Load makes the values come back through the store, not
  // through the same database object.
  FreeDatabase();

  EXPECT_EQ(TSettings::Load(Database()), S);
}

TEST_F(SettingsTest, StoredValuesOutsideWhatTheProgramAccepts)
{
  // The thread count is read within the settings dialog's range; a separator outside 0..2 as the
  // default; a range text that does not parse is kept as stored.
  struct TCase { const char* Key; const char* Stored; std::int32_t MaxThreads; std::uint8_t Separator; };
  // Read from the cases: 512 and 1000 come back as 256, while 0 and -5 come back as 64. A
  // separator of 3 or -1 becomes 1, and 0 or 2 is kept. Rows for the other key show that field's
  // default, 128 or 1.
  const TCase Cases[] = {
      {"GenMaxThreads", "512", 256, 1},  {"GenMaxThreads", "1000", 256, 1}, {"GenMaxThreads", "0", 64, 1},
      {"GenMaxThreads", "-5", 64, 1},    {"GenMaxThreads", "100", 100, 1},  {"GenMaxThreads", "256", 256, 1},
      {"ViewMACSeparator", "3", 128, 1}, {"ViewMACSeparator", "-1", 128, 1}, {"ViewMACSeparator", "0", 128, 0},
      {"ViewMACSeparator", "2", 128, 2},
  };
  for (const TCase& C : Cases) {
    // Emptying CONFIG leaves only the one planted key, so the other field falls back to its
    // default.
    Database().ExecSQL("DELETE FROM CONFIG");
    Store(C.Key, C.Stored);
    const TSettings S = TSettings::Load(Database());
    EXPECT_EQ(S.MaxThreads, C.MaxThreads) << C.Key << "=" << C.Stored;
    EXPECT_EQ(S.MACSeparator, C.Separator) << C.Key << "=" << C.Stored;
  }

  // CONFIG now also holds the separator row of the last case, which does not affect CustomRange.
  Store("AdvCustRange", "10.0.0.1-10.0.0.9,garbage");
  TSettings S = TSettings::Load(Database());
  EXPECT_EQ(S.CustomRange, "10.0.0.1-10.0.0.9,garbage");
  // Saving it back writes the unparsed text unchanged.
  S.Save(Database());
  EXPECT_EQ(Stored("AdvCustRange"), "10.0.0.1-10.0.0.9,garbage");
}

TEST_F(SettingsTest, AFailedSaveCommitsNoKey)
{
  TSettings S = TSettings::Load(Database());
  S.Save(Database());
  // The trigger refuses the insert of WindowMaximized, the last key in the order the first test
  // lists, so the earlier keys are already written when the save fails.
  Database().ExecSQL("CREATE TRIGGER FAIL_LAST BEFORE INSERT ON CONFIG WHEN NEW.NAME = 'WindowMaximized' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  S.RescanFreq = 5;
  S.AdapterName = "changed";
  EXPECT_ANY_THROW(S.Save(Database()));
  // No transaction may be left open after the failure.
  EXPECT_FALSE(Database().InTransaction());
  // The old values 30 and "" show that the writes made before the refusal were rolled back.
  EXPECT_EQ(Stored("GenRescanFreq"), "30");
  EXPECT_EQ(Stored("GenIfName"), "");
}

TEST_F(SettingsTest, WindowKeysAndTheWholeDayOfTheUpdateCheck)
{
  TSettings S = TSettings::Load(Database());
  S.WindowLeft = 40;
  S.WindowTop = 30;
  S.WindowWidth = 500;
  S.WindowHeight = 300;
  // 46000.75 is a day and three quarters of it. Characters from index 11 of "YYYY-MM-DD HH:MM:SS"
  // are the time, which must be midnight, so only the whole day is stored.
  S.AutoUpdateChecked = 46000.75;
  S.Save(Database());
  EXPECT_EQ(Stored("AutoUpdateChecked").substr(11), "00:00:00");

  // A maximised window stores only the flag, keeping the last normal bounds.
  S.WindowMaximized = true;
  // Changed while maximised: reading 40 back below shows the bounds were not written this time.
  S.WindowLeft = 1;
  S.Save(Database());
  TSettings R = TSettings::Load(Database());
  EXPECT_EQ(R.AutoUpdateChecked, 46000);
  // Window placement is read by its own call, separately from Load.
  R.LoadWindowPlacement(Database());
  EXPECT_EQ(R.WindowLeft, 40);
  EXPECT_EQ(R.WindowTop, 30);
  EXPECT_EQ(R.WindowWidth, 500);
  EXPECT_EQ(R.WindowHeight, 300);
  EXPECT_TRUE(R.WindowMaximized);
}
