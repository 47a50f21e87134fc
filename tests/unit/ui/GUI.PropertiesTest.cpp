// The properties dialog: the rows of its two constructors, a comment that stays one line and within
// its limit, OK as the only way to change the device, and the activity window that lives no longer
// than the dialog.
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Lang.h"
#include "FreshStore.h"
#include "GUI.Common.h"
#include "GUI.Activity.h"
#include "GUI.Modal.h"
#include "GUI.Properties.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// One address shared by every test; its dashed text is passed separately as the displayed value.
const THWAddr Mac = StrToMAC("00:11:22:33:44:55");

// Runs the test in Language and goes back to the language it found.
struct TLanguageScope
{
  // Saves the current language name before switching; the destructor switches back when the case's
  // scope ends.
  explicit TLanguageScope(const char* Language) : Saved(Lang->CurrentName()) { Lang->SetLanguage(Language); }
  ~TLanguageScope() { Lang->SetLanguage(Saved); }
  std::string Saved;
};

// Ends the test program when the scope is not left within its bound: a step that holds the GUI
// thread cannot be stopped any other way, and must not hold the test run for minutes.
class TDeadline
{
public:
  // A watcher thread waits on FLeft for up to Bound. If the destructor has not set FDone by then,
  // it reports and calls _Exit, which ends the process without unwinding. The predicate form of
  // wait_for also covers spurious wakeups and a notify that comes before the wait.
  TDeadline(std::chrono::milliseconds Bound, const char* What)
      : FThread([this, Bound, What] {
          std::unique_lock Lock(FMutex);
          if (!FLeft.wait_for(Lock, Bound, [this] { return FDone; })) {
            std::fprintf(stderr, "%s: still running after %lld ms\n", What, static_cast<long long>(Bound.count()));
            std::_Exit(EXIT_FAILURE);
          }
        })
  {
  }
  // FDone is set under the lock before notify, so the watcher cannot miss it. The join keeps the
  // thread from outliving the members it uses.
  ~TDeadline()
  {
    {
      const std::lock_guard Lock(FMutex);
      FDone = true;
    }
    FLeft.notify_all();
    FThread.join();
  }

private:
  std::mutex FMutex;
  std::condition_variable FLeft;
  bool FDone = false;
  // Declared last because members are built in declaration order: the mutex, condition and flag
  // must exist before the thread starts using them.
  std::thread FThread;
};

// Text of Size characters with no place to break a line: the worst case of a wrapping text box.
QString Unbroken(qsizetype Size)
{
  QString Text(Size, u'x');
  // A digit every seven places keeps the text varied. Size 15, for example, gives
  // "0xxxxxx7xxxxxx4" from positions 0, 7 and 14.
  for (qsizetype I = 0; I < Size; I += 7)
    Text[I] = QChar(u'0' + int(I % 10));
  return Text;
}

// Returns the label column when Values is false and the value column when it is true.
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
    // The factory is stored as a std::function so both constructors fit in one case table.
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
    // One scope per case, so each case's language is undone before the next case starts.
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
    // The hook replaces the modal loop. It checks that the dialog was filled from Device before
    // the loop, makes the edits, closes in the case's way, and returns the dialog's result.
    Hooks->ExecModal = [&](QDialog& Dialog) {
      auto& D = static_cast<TfmProperties&>(Dialog);
      D.show();
      EXPECT_EQ(D.Comment(), "printer");
      EXPECT_TRUE(D.Known());
      D.mmComment->selectAll();
      QTest::keyClicks(D.mmComment, "laptop");
      // The click turns Known from true to false, so only the OK case expects Known to change.
      D.cbKnownDevice->click();
      C.Close(D);
      return D.result();
    };
    TDeviceItem Device(Mac);
    Device.Known = true;
    Device.Info = "printer";
    const auto D = TfmProperties::CreateForHost(nullptr, Mac, "10.0.0.7", "00-11-22-33-44-55", "Acme");
    // EditDevice reports whether the device was changed.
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
  // Return, Enter and Shift+Return all insert nothing, leaving "desk" followed by " pc".
  QTest::keyClick(D->mmComment, Qt::Key_Return);
  QTest::keyClick(D->mmComment, Qt::Key_Enter);
  QTest::keyClick(D->mmComment, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(D->mmComment, " pc");
  EXPECT_EQ(D->mmComment->toPlainText(), "desk pc");
  EXPECT_TRUE(D->isVisible()); // Enter did not close the dialog either

  QGuiApplication::clipboard()->setText(QStringLiteral("a\r\nb\tc\nd"));
  // Each line break or tab character becomes a space. "a\r\nb\tc\nd" becomes "a  b c d", with two
  // spaces from the \r\n pair.
  D->mmComment->paste();
  EXPECT_EQ(D->mmComment->toPlainText(), "desk pca  b c d");

  // Unicode line and paragraph separators are turned into spaces as well.
  EXPECT_EQ(SingleLineComment(QStringLiteral("x\u2028y\u2029z")), "x y z");
}

TEST(Properties, TheActivityWindowBelongsToTheDialog)
{
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  // The activity window is opened against a fresh store in Dir; any error box it raises is
  // collected in Errors.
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
  // The activity window is found among the dialog's children, which is what ties its life to the
  // dialog's.
  const auto Windows = D->findChildren<TfmActivity*>();
  ASSERT_EQ(Windows.size(), 1);
  // QPointer becomes null when the window is deleted, so the check after reset proves the dialog
  // took it down.
  QPointer<TfmActivity> Activity = Windows[0];
  EXPECT_TRUE(Activity->isVisible());
  EXPECT_EQ(Activity->MAC(), Mac);
  EXPECT_EQ(Activity->lbMacAddressValue->text(), "00-11-22-33-44-55");
  EXPECT_EQ(Activity->lbVendorValue->text(), "Acme");
  D.reset();
  EXPECT_TRUE(Activity.isNull());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
  // The store is released before Dir removes its directory at the end of the test.
  FreeDatabase();
}


TEST(Properties, AStoredCommentOfAMillionCharactersOpensAtOnceAndIsKeptUnlessSaved)
{
  const std::string Stored = StdStr(Unbroken(1'000'000));
  for (const bool Save : {false, true}) {
    TModalHooksScope Hooks;
    qint64 OpenMs = -1;
    QString Shown;
    Hooks->ExecModal = [&](QDialog& Dialog) {
      auto& D = static_cast<TfmProperties&>(Dialog);
      {
        // The bound covers only showing and drawing. If the layout hangs, the program ends after
        // 30 seconds instead of blocking the run.
        const TDeadline Bound(std::chrono::seconds(30), "Properties with a long comment");
        QElapsedTimer Clock;
        Clock.start();
        D.show();
        // grab forces a full paint, so the measured time includes drawing the text and not only
        // building the dialog.
        D.grab();
        OpenMs = Clock.elapsed();
      }
      Shown = D.mmComment->toPlainText();
      if (Save)
        D.btOK->click();
      else
        D.close();
      return D.result();
    };
    TDeviceItem Device(Mac);
    Device.Info = Stored;
    const auto D = TfmProperties::CreateForHost(nullptr, Mac, "10.0.0.7", "00-11-22-33-44-55", "Acme");
    EXPECT_EQ(D->EditDevice(Device), Save);
    std::printf("Properties with a stored comment of 1000000 characters drawn in %lld ms\n",
                static_cast<long long>(OpenMs));
    // Well below a second on an idle machine; the room is for a loaded one.
    EXPECT_LT(OpenMs, 3000);
    // The box shows only the first MaxCommentLength characters of the stored text.
    EXPECT_EQ(Shown, QStr(Stored).left(MaxCommentLength));
    // OK without an edit of the comment keeps it whole.
    EXPECT_TRUE(Device.Info == Stored) << "saved: " << Save;
  }
}

TEST(Properties, OKStoresTheCommentOnlyWhenTheUserChangedIt)
{
  // Long is 904 characters past the limit. It, the newline and tab in TwoLines, and the no-break
  // space are all things the box would alter on display, yet they must survive an OK without an
  // edit.
  const QString Long = Unbroken(MaxCommentLength + 904);
  const QString TwoLines = QStringLiteral("rack 3\nport 12\twall");
  const QString NoBreak = QStringLiteral("label\u00a0B");
  struct TCase
  {
    const char* What;
    QString Stored;
    std::function<void(TCommentMemo&)> Edit;
    QString Expected;
  };
  const auto AtEnd = [](TCommentMemo& M) {
    M.setFocus();
    M.moveCursor(QTextCursor::End);
  };
  const TCase Cases[] = {
      {"a long comment untouched", Long, nullptr, Long},
      {"two lines untouched", TwoLines, nullptr, TwoLines},
      {"a no-break space untouched", NoBreak, nullptr, NoBreak},
      {"typed and taken back", TwoLines,
       [&](TCommentMemo& M) {
         AtEnd(M);
         QTest::keyClicks(&M, "x");
         QTest::keyClick(&M, Qt::Key_Backspace);
       },
       TwoLines},
      {"two lines edited", TwoLines,
       [&](TCommentMemo& M) {
         AtEnd(M);
         QTest::keyClicks(&M, "!");
       },
       QStringLiteral("rack 3 port 12 wall!")},
      {"a long comment replaced", Long,
       [](TCommentMemo& M) {
         M.selectAll();
         QTest::keyClicks(&M, "new");
       },
       QStringLiteral("new")},
      {"a long comment shortened", Long,
       [&](TCommentMemo& M) {
         AtEnd(M);
         QTest::keyClick(&M, Qt::Key_Backspace);
       },
       Long.left(MaxCommentLength - 1)},
  };
  for (const TCase& C : Cases) {
    TModalHooksScope Hooks;
    Hooks->ExecModal = [&](QDialog& Dialog) {
      auto& D = static_cast<TfmProperties&>(Dialog);
      D.show();
      if (C.Edit)
        C.Edit(*D.mmComment);
      D.cbKnownDevice->click(); // ticking the mark is no edit of the comment
      D.btOK->click();
      return D.result();
    };
    TDeviceItem Device(Mac);
    Device.Info = StdStr(C.Stored);
    const auto D = TfmProperties::CreateForDevice(nullptr, Mac, "00-11-22-33-44-55", "Acme", "Today");
    EXPECT_TRUE(D->EditDevice(Device)) << C.What;
    // The click must have turned Known on, and OK stores that in every case.
    EXPECT_TRUE(Device.Known) << C.What;
    // A plain comparison keeps the failure message to the first 80 characters instead of printing
    // long texts whole.
    EXPECT_TRUE(QStr(Device.Info) == C.Expected) << C.What << ": " << Device.Info.substr(0, 80);
  }
}

TEST(Properties, TheCommentBoxRefusesWhatGoesBeyondTheLimit)
{
  // Full is exactly at the limit.
  const QString Full = Unbroken(MaxCommentLength);
  const QString Emoji = QStringLiteral("\U0001F600");
  struct TCase
  {
    const char* Name;
    QString Before;
    int Cursor; // -1: select all
    std::function<void(TCommentMemo&)> Edit;
    QString After;
  };
  // Four input paths follow: key clicks, clipboard paste, a raw key press carrying text, and an
  // input method's commit.
  const auto Type = [](const QString& Text) { return [Text](TCommentMemo& M) { QTest::keyClicks(&M, Text); }; };
  const auto Paste = [](const QString& Text) {
    return [Text](TCommentMemo& M) {
      QGuiApplication::clipboard()->setText(Text);
      M.paste();
    };
  };
  const auto Key = [](const QString& Text) {
    return [Text](TCommentMemo& M) {
      QKeyEvent Press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, Text);
      QCoreApplication::sendEvent(&M, &Press);
    };
  };
  const auto Compose = [](const QString& Text) {
    return [Text](TCommentMemo& M) {
      QInputMethodEvent Event;
      Event.setCommitString(Text);
      QCoreApplication::sendEvent(&M, &Event);
    };
  };
  // Each case gives the text before, the cursor place, one edit and the expected text. Only what
  // fits is inserted: with room for 2, "abc" gives "ab". An emoji is two UTF-16 units, so it is
  // refused whole when only one place is left.
  const TCase Cases[] = {
      {"typing into a full box", Full, MaxCommentLength, Type("ab"), Full},
      {"typing at the start of a full box", Full, 0, Type("ab"), Full},
      {"typing up to the limit", Full.left(MaxCommentLength - 1), MaxCommentLength - 1, Type("ab"),
       Full.left(MaxCommentLength - 1) + u'a'},
      {"pasting a million characters", {}, 0, Paste(Unbroken(1'000'000)), Unbroken(MaxCommentLength)},
      {"pasting into the middle keeps the text around it", Full.left(MaxCommentLength - 2), 1, Paste("abc"),
       Full.left(1) + "ab" + Full.mid(1, MaxCommentLength - 3)},
      {"pasting over a selection takes its room", Full, -1, Paste("short"), "short"},
      {"a key typing a pair into the last place", Full.left(MaxCommentLength - 1), MaxCommentLength - 1, Key(Emoji),
       Full.left(MaxCommentLength - 1)},
      {"a key typing a pair that fits", Full.left(MaxCommentLength - 2), MaxCommentLength - 2, Key(Emoji),
       Full.left(MaxCommentLength - 2) + Emoji},
      {"an input method's text", Full.left(MaxCommentLength - 2), MaxCommentLength - 2, Compose("abc"),
       Full.left(MaxCommentLength - 2) + "ab"},
      {"no half of a surrogate pair", Full.left(MaxCommentLength - 1), MaxCommentLength - 1, Paste(Emoji),
       Full.left(MaxCommentLength - 1)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto D = TfmProperties::CreateForHost(nullptr, Mac, "10.0.0.7", "00-11-22-33-44-55", "Acme");
    D->show();
    D->SetComment(C.Before);
    D->mmComment->setFocus();
    QTextCursor Cursor = D->mmComment->textCursor();
    if (C.Cursor < 0)
      Cursor.select(QTextCursor::Document);
    else
      Cursor.setPosition(C.Cursor);
    D->mmComment->setTextCursor(Cursor);
    {
      // A box without a limit lays a pasted million characters out for about a minute.
      const TDeadline Bound(std::chrono::seconds(30), C.Name);
      C.Edit(*D->mmComment);
    }
    // Sizes are compared first so a mismatch on long texts reports the two lengths.
    EXPECT_EQ(D->Comment().size(), C.After.size());
    EXPECT_EQ(D->Comment(), C.After);
    // One undo takes the edit back whole.
    D->mmComment->undo();
    // The undo must restore exactly the text set before the edit.
    EXPECT_EQ(D->Comment(), C.Before);
  }
}
