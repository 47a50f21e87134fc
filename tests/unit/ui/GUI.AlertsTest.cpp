// The device view and the unknown-device alerts of the main window: cells and pictures, who is
// listed and mailed, closing the alert window, an alert box open while a new scan starts, and
// failures that come back at every alert.
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "FailureRecords.h"
#include "FindChild.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.NotifyPopup.h"
#include "GUI.WebAddresses.h"
#include "MainWindowFixture.h"
#include "Wait.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

using TestSupport::Child;

namespace {

THWAddr Mac(const char* Text) { return StrToMAC(Text); }

class AlertsTest : public TestSupport::MainWindowTest
{
protected:
  void AddRow(const char* MAC, const char* IP, const char* Name = "")
  {
    TFoundDeviceItem Item;
    Item.MAC = Mac(MAC);
    Item.IP = StrToIP(IP);
    Item.HostName = Name;
    // Every device a scan shows is in the device list.
    DeviceList().FindOrAdd(Item.MAC);
    Window->View().AddRow(Item);
  }
  void Notify() { Window->Alerts().NotifyUnknownDevices(Window->View().RowsInViewOrder()); }
};

} // namespace

TEST_F(AlertsTest, ViewCellsReadTheDeviceListWithoutAddingToIt)
{
  Open();
  TFoundDeviceItem Item;
  Item.IP = StrToIP("192.168.1.9");
  Item.MAC = Mac("00:10:00:00:00:09");
  Item.HostName = "printer";
  Item.WebPort = 8080;
  Item.PingTime = 3;
  Formatter().MACSeparator = 1;
  // A device the list does not hold: unknown, no comment, and still not in the list afterwards.
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcComment), "");
  EXPECT_EQ(TDeviceView::stMainViewGetImageIndex(Item, dcIPAddress), diUnknown);
  EXPECT_EQ(DeviceList().Count(), 0u);

  DeviceList().FindOrAdd(Item.MAC).Info = "hall";
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcIPAddress), "192.168.1.9");
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcMACAddress), "00-10-00-00-00-09");
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcPingTime), "3 ms");
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcName), "printer");
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcComment), "hall");
  // Stored before the limit was kept: every paint of the row would lay out the whole text.
  DeviceList().FindOrAdd(Item.MAC).Info = std::string(1'000'000, 'c');
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcComment), QString(MaxCommentLength, u'c'));
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcColumnCount), "");
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, -1), "");
  EXPECT_EQ(TDeviceView::stMainViewGetImageIndex(Item, dcName), diWebPage);
  EXPECT_EQ(TDeviceView::stMainViewGetImageIndex(Item, dcMACAddress), -1);
  DeviceList().FindOrAdd(Item.MAC).Known = true;
  EXPECT_EQ(TDeviceView::stMainViewGetImageIndex(Item, dcIPAddress), diKnown);
  Item.PingTime = -1;
  Item.WebPort = 0;
  EXPECT_EQ(TDeviceView::stMainViewGetText(Item, dcPingTime), "---");
  EXPECT_EQ(TDeviceView::stMainViewGetImageIndex(Item, dcName), -1);
}

TEST_F(AlertsTest, AlertListsTheUnknownAndMailsOnlyTheUnmailed)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.EmailOnce = true;
    S.MACSeparator = 2;
  });
  const char* Macs[] = {"00:10:00:00:00:01", "00:10:00:00:00:02", "00:10:00:00:00:03", "00:10:00:00:00:04",
                        "00:10:00:00:00:05"};
  DeviceList().FindOrAdd(Mac(Macs[1])).Known = true;
  DeviceList().FindOrAdd(Mac(Macs[3])).Known = true;
  DeviceList().FindOrAdd(Mac(Macs[2])).Emailed = true;
  for (int i = 0; i < 5; ++i)
    AddRow(Macs[i], ("192.168.1." + std::to_string(10 + i)).c_str(), ("host" + std::to_string(i)).c_str());

  Notify();
  TfmNotifyPopup* Popup = W.Alerts().NotifyPopup();
  ASSERT_NE(Popup, nullptr);
  EXPECT_EQ(Popup->Title(), "Corvane has found 3 unrecognised devices!");
  const auto& Listed = Popup->Devices();
  ASSERT_EQ(Listed.size(), 3u);
  EXPECT_EQ(Listed[0], std::make_pair(QStringLiteral("00:10:00:00:00:01"), QStringLiteral("192.168.1.10")));
  EXPECT_EQ(Listed[2].second, "192.168.1.14");
  // Help opens the manual; a build without its address has no Help button.
  EXPECT_EQ(Popup->btHelp->isVisibleTo(Popup), !ConfiguredManualURL().isEmpty());

  // A second alert replaces the first window.
  QPointer<TfmNotifyPopup> First = Popup;
  Notify();
  EXPECT_TRUE(First.isNull());
  EXPECT_EQ(W.findChildren<TfmNotifyPopup*>().size(), 1);

  const std::size_t Devices = DeviceList().Count();
  const TMailLines Lines = W.Alerts().BuildMailLines(TAlerts::AlertList(W.View().RowsInViewOrder()));
  EXPECT_EQ(DeviceList().Count(), Devices); // the checks added nothing
  ASSERT_EQ(Lines.size(), 2u);
  const QStringList Fields = QString::fromStdString(Lines[0].Text).split(u'\t');
  ASSERT_EQ(Fields.size(), 4);
  EXPECT_EQ(Fields[0], "192.168.1.10");
  EXPECT_EQ(Fields[1], "00:10:00:00:00:01");
  EXPECT_FALSE(Fields[2].isEmpty());
  EXPECT_EQ(Fields[3], "host0");
  EXPECT_EQ(Lines[0].Object, MACHash(Mac(Macs[0])));
  EXPECT_EQ(QString::fromStdString(Lines[1].Text).split(u'\t')[0], "192.168.1.14");
  EXPECT_EQ(TAlerts::AlertTitle(int(Lines.size())), "Corvane has found 2 unrecognised devices!");

  // Only unknown, unmailed devices are marked; a device that became known meanwhile is not.
  DeviceList().FindOrAdd(Mac(Macs[4])).Known = true;
  W.Alerts().MailSent(true, "", Lines, "");
  EXPECT_TRUE(DeviceList().Find(Mac(Macs[0]))->Emailed);
  EXPECT_FALSE(DeviceList().Find(Mac(Macs[4]))->Emailed);
  Reopen();
  EXPECT_TRUE(DeviceList().Find(Mac(Macs[0]))->Emailed);
}

TEST_F(AlertsTest, EveryDeviceKnownMeansNoAlert)
{
  TfmKZRMain& W = Open();
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Known = true;
  AddRow("00:10:00:00:00:01", "192.168.1.1");
  Notify();
  EXPECT_EQ(W.Alerts().NotifyPopup(), nullptr);
  EXPECT_FALSE(W.Alerts().AlertRaised());
}

TEST_F(AlertsTest, ClosingTheAlertShowsTheWindowWithTheFirstUnknownSelected)
{
  TfmKZRMain& W = Open();
  AddRow("00:10:00:00:00:01", "192.168.1.1");
  AddRow("00:10:00:00:00:02", "192.168.1.2");
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Known = true;
  Notify();
  ASSERT_NE(W.Alerts().NotifyPopup(), nullptr);
  W.hide();
  W.Alerts().NotifyPopup()->accept();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(W.Alerts().NotifyPopup(), nullptr);
  const TFoundDeviceItem* Selected = W.View().FirstSelected();
  ASSERT_NE(Selected, nullptr);
  EXPECT_EQ(Selected->MAC, Mac("00:10:00:00:00:02"));
  EXPECT_EQ(Child<TLazVirtualStringTree>(W, "stMainView")->SelectedCount(), 1);
}

TEST_F(AlertsTest, AnAlertBoxOpenWhileADhcpReportStartsAOneAddressScan)
{
  TfmKZRMain& W = Open();
  // An alert program that exists but cannot start: its failure box opens at the end of the scan.
  const QString Program = Dir.filePath(QStringLiteral("not-executable"));
  {
    QFile F(Program);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("#!/bin/sh\n");
  }
  Change([&](TSettings& S) {
    S.AdapterName = "eth9";
    S.CustomRange = "192.168.1.10-192.168.1.11";
    S.ExecCommand = Program.toStdString();
  });
  // While the box is open, a DHCP report starts a one-address scan, which empties the view.
  OnBox = [&](const QString&) {
    OnBox = nullptr;
    W.DhcpDeviceSeen(StrToIP("192.168.1.50"), Mac("00:10:00:00:00:50"));
    EXPECT_EQ(W.View().RowCount(), 0u);
  };
  W.StartFullScan(false);
  Probes.End("192.168.1.10", "00:10:00:00:00:10", true);
  Probes.End("192.168.1.11", "00:10:00:00:00:11", true);
  // The box opens once the end of the scan has run.
  EXPECT_TRUE(Boxes.isEmpty());
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return !Boxes.isEmpty(); }, 10000));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].startsWith(Program));
  // The alert still lists the devices of the scan that ended.
  ASSERT_NE(W.Alerts().NotifyPopup(), nullptr);
  const auto& Listed = W.Alerts().NotifyPopup()->Devices();
  ASSERT_EQ(Listed.size(), 2u);
  EXPECT_EQ(Listed[1].second, "192.168.1.11");

  // The newcomer's scan ends with its own alert.
  ASSERT_TRUE(W.IsScanning());
  Probes.End("192.168.1.50", "00:10:00:00:00:50", true);
  ASSERT_NE(W.Alerts().NotifyPopup(), nullptr);
  ASSERT_EQ(W.Alerts().NotifyPopup()->Devices().size(), 1u);
  EXPECT_EQ(W.Alerts().NotifyPopup()->Devices()[0].second, "192.168.1.50");
}

TEST_F(AlertsTest, AnAlertProgramThatCannotStartIsToldOncePerSettingAndRecordedEachTime)
{
  TfmKZRMain& W = Open();
  AddRow("00:10:00:00:00:01", "192.168.1.1");
  const QString NotExecutable = Dir.filePath(QStringLiteral("not-executable"));
  {
    QFile F(NotExecutable);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("#!/bin/sh\n");
  }
  struct TStep
  {
    QString Command;
    bool Told;
  };
  const TStep Steps[] = {
      {QStringLiteral("/usr/bin/true --quiet"), true}, // arguments typed after the path
      {QStringLiteral("/usr/bin/true --quiet"), false}, // the next scan: not again
      {QStringLiteral("true"), true},                   // never looked up on the PATH
      {NotExecutable, true},
      {QStringLiteral("/usr/bin/true"), false},          // starts
      {QStringLiteral("/usr/bin/true --quiet"), true},  // failing again after a start
  };
  for (const TStep& Step : Steps) {
    Change([&](TSettings& S) { S.ExecCommand = Step.Command.toStdString(); });
    Boxes.clear();
    TestSupport::TStderrCapture Stderr;
    ASSERT_TRUE(Stderr.Capturing());
    Notify();
    QApplication::processEvents();
    ASSERT_EQ(Boxes.size(), Step.Told ? 1 : 0) << Step.Command.toStdString();
    if (Step.Told) {
      EXPECT_TRUE(Boxes[0].startsWith(Step.Command + QStringLiteral("\n\n"))) << Boxes[0].toStdString();
    }
    // Every alert whose program does not start is on record, also when no box says it again.
    const bool Starts = Step.Command == QLatin1String("/usr/bin/true");
    EXPECT_EQ(TestSupport::FailureRecords(Stderr.Text(), Step.Command + u' ').size(), Starts ? 0u : 1u)
        << Step.Command.toStdString();
    // The other alerts come all the same.
    EXPECT_NE(W.Alerts().NotifyPopup(), nullptr);
  }
}

TEST_F(AlertsTest, AMissingSoundFileIsToldOncePerSettingAndRecordedEachTime)
{
  TfmKZRMain& W = Open();
  AddRow("00:10:00:00:00:01", "192.168.1.1");
  const QString Gone = Dir.filePath(QStringLiteral("gone.wav"));
  const QString Other = Dir.filePath(QStringLiteral("other.wav"));
  const std::pair<QString, bool> Steps[] = {
      {Gone, true}, {Gone, false}, // the next scan: not again
      {Other, true}, {QString(), false}, {Gone, true}, {Dir.path(), true}, // a folder is no sound file
  };
  for (const auto& Step : Steps) {
    const QString& File = Step.first;
    const bool Told = Step.second;
    Change([&](TSettings& S) { S.SoundAlert = File.toStdString(); });
    Boxes.clear();
    TestSupport::TStderrCapture Stderr;
    ASSERT_TRUE(Stderr.Capturing());
    Notify();
    QApplication::processEvents();
    ASSERT_EQ(Boxes.size(), Told ? 1 : 0) << File.toStdString();
    if (Told) {
      EXPECT_EQ(Boxes[0], QStringLiteral("Sound file not found: ") + File);
    }
    // Every alert without its sound is on record, also when no box says it again.
    const auto Records = TestSupport::FailureRecords(Stderr.Text(), QStringLiteral("Sound file not found: "));
    ASSERT_EQ(Records.size(), File.isEmpty() ? 0u : 1u) << File.toStdString();
    if (!File.isEmpty()) {
      EXPECT_EQ(Records[0].Text, QStringLiteral("Sound file not found: ") + File);
    }
    EXPECT_NE(W.Alerts().NotifyPopup(), nullptr); // the other alerts come all the same
  }
}

TEST_F(AlertsTest, AMailUnderWayIsNotSentAgainAndFailuresShowOneBoxAtATime)
{
  TfmKZRMain& W = Open();
  // The automatic settings without a relay account: every mail fails, after the end of the scan.
  Change([](TSettings& S) {
    S.EnableMail = true;
    S.AutoSmtp = true;
    S.EmailOnce = true;
    S.Recipients = "ops@example.org";
  });
  AddRow("00:10:00:00:00:01", "192.168.1.1");
  AddRow("00:10:00:00:00:02", "192.168.1.2");
  auto Settle = [&] {
    for (int i = 0; i < 20 && W.Alerts().MailsUnderWay() > 0; ++i)
      QApplication::processEvents();
    QApplication::processEvents();
  };

  Notify();
  EXPECT_EQ(W.Alerts().MailsUnderWay(), 1);
  // The next scan ends while that mail is under way: its devices are not mailed again.
  Notify();
  EXPECT_EQ(W.Alerts().MailsUnderWay(), 1);
  Settle();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].startsWith(QStringLiteral("E-mail sending failed\n\n")));

  // The mail failed, so the next scan mails them again; while its failure box is open, a further
  // failure opens no second box.
  int MailsWhileOpen = 0;
  bool First = true;
  OnBox = [&](const QString&) {
    if (!std::exchange(First, false))
      return;
    Notify();
    MailsWhileOpen = W.Alerts().MailsUnderWay();
    Settle();
  };
  Notify();
  EXPECT_EQ(W.Alerts().MailsUnderWay(), 1);
  Settle();
  EXPECT_EQ(MailsWhileOpen, 1);
  EXPECT_EQ(Boxes.size(), 2);

  // Once that box is closed, the next failure is shown again.
  Notify();
  Settle();
  EXPECT_EQ(Boxes.size(), 3);
  EXPECT_FALSE(DeviceList().Find(Mac("00:10:00:00:00:01"))->Emailed);
}

// Every mail that goes out while the disk is full leaves marks that cannot be stored: each time on
// record, and one box waits at a time instead of one box nested in the other.
TEST_F(AlertsTest, MarksOfASentMailThatCannotBeStoredAreOnRecordWithOneBoxAtATime)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) { S.EmailOnce = true; });
  Database().ExecSQL("CREATE TRIGGER FAIL_DEVICE BEFORE INSERT ON DEVICE BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The mail of one newcomer has gone out; its end arrives as the mail thread delivers it.
  int Mailed = 0;
  auto MailWentOut = [&] {
    const THWAddr Newcomer = Mac(Mailed++ == 0 ? "00:10:00:00:00:01" : "00:10:00:00:00:02");
    DeviceList().FindOrAdd(Newcomer);
    Guarded(&W, [&] { W.Alerts().MailSent(true, {}, {{"line", MACHash(Newcomer)}}, "127.0.0.1:25"); });
  };
  int Depth = 0, Deepest = 0;
  OnBox = [&](const QString&) {
    Deepest = std::max(Deepest, ++Depth);
    if (Boxes.size() == 1) {
      MailWentOut();
      TestSupport::ServeQueued();
    }
    --Depth;
  };
  ::testing::internal::CaptureStderr();
  MailWentOut();
  const bool Shown = TestSupport::WaitUntil([&] { return !Boxes.isEmpty(); }, 30000);
  const bool Served = TestSupport::ServeQueued();
  const std::string Err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(Shown && Served);
  EXPECT_EQ(Deepest, 1);
  ASSERT_EQ(Boxes.size(), 1) << Boxes.join(u'|').toStdString();
  EXPECT_TRUE(Boxes[0].contains(QStringLiteral("disk full"))) << Boxes[0].toStdString();
  const auto Records = TestSupport::FailureRecords(Err, QStringLiteral("e-mailed devices could not be stored"));
  ASSERT_EQ(Records.size(), 2u) << Err;
  for (const TestSupport::TFailureRecord& R : Records)
    EXPECT_TRUE(R.Text.contains(QStringLiteral("disk full"))) << R.Text.toStdString();
  Database().ExecSQL("DROP TRIGGER FAIL_DEVICE");
}
