// The properties dialog: the rows of its two constructors, a comment that stays one line, OK as
// the only way to change the device, and the activity window that lives no longer than the dialog.
#include "Core.DeviceList.h"
#include "Core.Lang.h"
#include "FreshStore.h"
#include "GUI.Activity.h"
#include "GUI.Modal.h"
#include "GUI.Properties.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

const THWAddr Mac = StrToMAC("00:11:22:33:44:55");

// Runs the test in Language and goes back to the language it found.
struct TLanguageScope
{
  explicit TLanguageScope(const char* Language) : Saved(Lang->CurrentName()) { Lang->SetLanguage(Language); }
  ~TLanguageScope() { Lang->SetLanguage(Saved); }
  std::string Saved;
};

QStringList Rows(const TfmProperties& D, bool Values)
{
  if (Values)
    return {D.lbValue1->text(), D.lbValue2->text(), D.lbValue3->text()};
  return {D.lbText1->text(), D.lbText2->text(), D.lbText3->text()};
}

} // namespace

TEST(Properties, EachConstructorShowsItsThreeRowsTranslated)
{
  struct TCase
  {
    const char* Language;
    std::function<std::unique_ptr<TfmProperties>()> Create;
    QStringList Texts;
    QStringList Values;
  };
  const auto ForDevice = [] { return TfmProperties::CreateForDevice(nullptr, Mac, "00-11-22-33-44-55", "Acme", "Today"); };
  const auto ForHost = [] { return TfmProperties::CreateForHost(nullptr, Mac, "10.0.0.7", "00-11-22-33-44-55", "Acme"); };
  const TCase Cases[] = {
      {"English", ForDevice, {"MAC address", "Vendor", "Last Seen"}, {"00-11-22-33-44-55", "Acme", "Today"}},
      {"English", ForHost, {"IP address", "MAC address", "Vendor"}, {"10.0.0.7", "00-11-22-33-44-55", "Acme"}},
      {"German", ForHost, {"IP-Adresse", "MAC-Adresse", "Hersteller"}, {"10.0.0.7", "00-11-22-33-44-55", "Acme"}},
  };
  for (const TCase& C : Cases) {
    TLanguageScope Language(C.Language);
    const auto D = C.Create();
    EXPECT_EQ(Rows(*D, false), C.Texts) << C.Language;
    EXPECT_EQ(Rows(*D, true), C.Values) << C.Language;
    // The caller fills both in.
    EXPECT_FALSE(D->Known());
    EXPECT_TRUE(D->Comment().isEmpty());
  }
}

TEST(Properties, OnlyOKWritesTheEditsBack)
{
  struct TCase
  {
    const char* How;
    std::function<void(TfmProperties&)> Close;
    bool Changed;
  };
  const TCase Cases[] = {
      {"close button", [](TfmProperties& D) { D.close(); }, false},
      {"Esc", [](TfmProperties& D) { QTest::keyClick(&D, Qt::Key_Escape); }, false},
      {"OK", [](TfmProperties& D) { D.btOK->click(); }, true},
  };
  for (const TCase& C : Cases) {
    TModalHooksScope Hooks;
    Hooks->ExecModal = [&](QDialog& Dialog) {
      auto& D = static_cast<TfmProperties&>(Dialog);
      D.show();
      EXPECT_EQ(D.Comment(), "printer");
      EXPECT_TRUE(D.Known());
      D.mmComment->selectAll();
      QTest::keyClicks(D.mmComment, "laptop");
      D.cbKnownDevice->click();
      C.Close(D);
      return D.result();
    };
    TDeviceItem Device(Mac);
    Device.Known = true;
    Device.Info = "printer";
    const auto D = TfmProperties::CreateForHost(nullptr, Mac, "10.0.0.7", "00-11-22-33-44-55", "Acme");
    EXPECT_EQ(D->EditDevice(Device), C.Changed) << C.How;
    EXPECT_EQ(Device.Info, C.Changed ? "laptop" : "printer") << C.How;
    EXPECT_EQ(Device.Known, !C.Changed) << C.How;
  }
}

TEST(Properties, TheCommentStaysOneLine)
{
  const auto D = TfmProperties::CreateForHost(nullptr, Mac, "10.0.0.7", "00-11-22-33-44-55", "Acme");
  D->show();
  D->mmComment->setFocus();
  QTest::keyClicks(D->mmComment, "desk");
  QTest::keyClick(D->mmComment, Qt::Key_Return);
  QTest::keyClick(D->mmComment, Qt::Key_Enter);
  QTest::keyClick(D->mmComment, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(D->mmComment, " pc");
  EXPECT_EQ(D->mmComment->toPlainText(), "desk pc");
  EXPECT_TRUE(D->isVisible()); // Enter did not close the dialog either

  QGuiApplication::clipboard()->setText(QStringLiteral("a\r\nb\tc\nd"));
  D->mmComment->paste();
  EXPECT_EQ(D->mmComment->toPlainText(), "desk pca  b c d");

  D->SetComment(QStringLiteral("imported\nwith\ttab"));
  EXPECT_EQ(D->Comment(), "imported with tab");
  EXPECT_EQ(SingleLineComment(QStringLiteral("x\u2028y\u2029z")), "x y z");
}

TEST(Properties, TheActivityWindowBelongsToTheDialog)
{
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  TestSupport::UseFreshStore(Dir);
  TModalHooksScope Hooks;
  QStringList Errors;
  Hooks->MessageDlg = [&](QWidget*, const QString&, const QString& Text, QMessageBox::Icon,
                          QMessageBox::StandardButtons) {
    Errors << Text;
    return QMessageBox::Ok;
  };
  auto D = TfmProperties::CreateForDevice(nullptr, Mac, "00-11-22-33-44-55", "Acme", "Today");
  D->show();
  D->btActivity->click();
  const auto Windows = D->findChildren<TfmActivity*>();
  ASSERT_EQ(Windows.size(), 1);
  QPointer<TfmActivity> Activity = Windows[0];
  EXPECT_TRUE(Activity->isVisible());
  EXPECT_EQ(Activity->MAC(), Mac);
  EXPECT_EQ(Activity->lbMacAddressValue->text(), "00-11-22-33-44-55");
  EXPECT_EQ(Activity->lbVendorValue->text(), "Acme");
  D.reset();
  EXPECT_TRUE(Activity.isNull());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
  FreeDatabase();
}
