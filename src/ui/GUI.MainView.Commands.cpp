// The main window's commands: its actions with their enabling rules, the toolbar's and menus'
// contents, the commands themselves, the language menu with the translation of every window, and
// the tray icon.

#include "GUI.MainView.h"

#include "Core.AutoRun.h"
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.PartialMatch.h"
#include "Core.Vendor.h"
#include "GUI.About.h"
#include "GUI.ActionList.h"
#include "GUI.Activity.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.DeviceManager.h"
#include "GUI.Modal.h"
#include "GUI.Properties.h"
#include "GUI.Settings.h"
#include "GUI.Translate.h"
#include "GUI.WebAddresses.h"
#include "TrayIcon.h"
#include "darkmode/DarkMode.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <memory>

// ---------------------------------------------------------------------------------------------
// Actions and menus

std::function<void()> TfmKZRMain::Command(void (TfmKZRMain::*Execute)())
{
  // The lambda captures the window and the member pointer and calls nothing once Quitting() is
  // true, so an action triggered during shutdown, for example from a tray click or shortcut, runs
  // no command.
  return [this, Execute] {
    if (!Quitting())
      (this->*Execute)();
  };
}

void TfmKZRMain::CreateActions()
{
  FActions = new TActionList(this);
  auto AnyTime = [this](QAction* A) { ActionEnabledAnyTime(A); };
  auto NotScanning = [this](QAction* A) { ActionEnabledWhenNotScanning(A); };
  auto Selected = [this](QAction* A) { ActionEnabledWhenSelected(A); };
  // Caption and Hint are translated as the action is made; a null Hint leaves no tooltip and an
  // Image of -1 leaves no icon.
  auto Make = [this](const char* Caption, const char* Hint, int Image, const char* Name) {
    auto* A = new QAction(Tr(Caption), this);
    A->setObjectName(QLatin1String(Name));
    if (Hint)
      A->setToolTip(Tr(Hint));
    if (Image >= 0)
      A->setIcon(ToolbarImage(Image));
    // Shortcuts work wherever the action is shown, the context menu's too.
    addAction(A);
    return A;
  };

  acScanNow = Make("Scan Now", "Scan network (refresh display)", tiScan, "acScanNow");
  // Each Add pairs an action with the rule that sets its enabled state and with its command
  // wrapped by Command.
  FActions->Add(acScanNow, [this](QAction* A) { acScanNowUpdate(A); }, Command(&TfmKZRMain::acScanNowExecute));
  acSettings = Make("Settings", "Change settings", tiSettings, "acSettings");
  FActions->Add(acSettings, NotScanning, Command(&TfmKZRMain::acSettingsExecute));
  acProperties = Make("Properties", "View device properties", tiProperties, "acProperties");
  acProperties->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  FActions->Add(acProperties, Selected, Command(&TfmKZRMain::acPropertiesExecute));
  acHelp = Make("User Manual", "User Manual", tiHelp, "acHelp");
  // Without an address for the manual the command has nothing to open.
  acHelp->setVisible(!ConfiguredManualURL().isEmpty());
  FActions->Add(acHelp, AnyTime, Command(&TfmKZRMain::acHelpExecute));
  // The %s in these captions is filled in by TranslateProductTexts at the end of this method.
  acShowApp = Make("Show %s", "Show %s", -1, "acShowApp");
  FActions->Add(acShowApp, AnyTime, Command(&TfmKZRMain::acShowAppExecute));
  acQuitApp = Make("Quit", nullptr, -1, "acQuitApp");
  FActions->Add(acQuitApp, AnyTime, Command(&TfmKZRMain::acQuitAppExecute));
  // Bound to the tree's Save to File once the tree exists.
  acSaveToFile = Make("Save...", "Save to a file", -1, "acSaveToFile");
  acAbout = Make("About %s", "Show info about %s", -1, "acAbout");
  FActions->Add(acAbout, AnyTime, Command(&TfmKZRMain::acAboutExecute));

  acMACDelimNone = Make("AABBCCDDEEFF", nullptr, -1, "acMACDelimNone");
  acMACDelimDash = Make("AA-BB-CC-DD-EE-FF", nullptr, -1, "acMACDelimDash");
  acMACDelimColon = Make("AA:BB:CC:DD:EE:FF", nullptr, -1, "acMACDelimColon");
  // The exclusive group keeps only one of the three formats checked; each action still runs its
  // own command, which sets the separator.
  auto* MACFormats = new QActionGroup(this);
  MACFormats->setExclusive(true);
  for (QAction* A : {acMACDelimNone, acMACDelimDash, acMACDelimColon}) {
    A->setCheckable(true);
    MACFormats->addAction(A);
  }
  FActions->Add(acMACDelimNone, AnyTime, Command(&TfmKZRMain::acMACDelimNoneExecute));
  FActions->Add(acMACDelimDash, AnyTime, Command(&TfmKZRMain::acMACDelimDashExecute));
  FActions->Add(acMACDelimColon, AnyTime, Command(&TfmKZRMain::acMACDelimColonExecute));

  acDeviceManager = Make("All Devices", "See all network devices", tiDeviceManager, "acDeviceManager");
  // The device manager needs the scanner idle and no modal dialog open, per
  // ActionEnabledWhenNotScanning.
  FActions->Add(acDeviceManager, NotScanning, Command(&TfmKZRMain::acDeviceManagerExecute));
  acActivity = Make("Activity", nullptr, -1, "acActivity");
  acActivity->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  FActions->Add(acActivity, Selected, Command(&TfmKZRMain::acActivityExecute));
  acDarkMode = Make("Dark Mode", nullptr, -1, "acDarkMode");
  acDarkMode->setCheckable(true);
  FActions->Add(acDarkMode, [this](QAction* A) { acDarkModeUpdate(A); }, Command(&TfmKZRMain::acDarkModeExecute));
  acWebPage = Make("Web-page", nullptr, -1, "acWebPage");
  FActions->Add(acWebPage, [this](QAction* A) { acWebPageUpdate(A); }, Command(&TfmKZRMain::acWebPageExecute));

  // The product name goes into these once the texts are translated.
  TranslateProductTexts(acShowApp, acAbout);
}

void TfmKZRMain::CreateMenus()
{
  QMenuBar* mmMain = menuBar();
  mmMain->setObjectName(QStringLiteral("mmMain"));
  mmiFile = mmMain->addMenu(Tr("File"));
  mmiFile->setObjectName(QStringLiteral("mmiFile"));
  mmiFile->addActions({acSaveToFile, acSettings, acDeviceManager});
  mmiFile->addSeparator()->setObjectName(QStringLiteral("mmiQuitDivider"));
  mmiFile->addAction(acQuitApp);

  mmiView = mmMain->addMenu(Tr("View"));
  mmiView->setObjectName(QStringLiteral("mmiView"));
  mmiView->addAction(acDarkMode);
  mmiMACDelim = mmiView->addMenu(Tr("MAC Address Format"));
  mmiMACDelim->setObjectName(QStringLiteral("mmiMACDelim"));
  mmiMACDelim->addActions({acMACDelimNone, acMACDelimColon, acMACDelimDash});

  mmiHelp = mmMain->addMenu(Tr("Help"));
  mmiHelp->setObjectName(QStringLiteral("mmiHelp"));
  mmiHelp->addActions({acAbout, acHelp});
  mmiHelp->addSeparator();
  // This title is not passed through Tr, so it stays the same in every language.
  mmiLanguage = mmiHelp->addMenu(QStringLiteral("Language"));
  mmiLanguage->setObjectName(QStringLiteral("mmiLanguage"));

  pmOperations = new QMenu(this);
  pmOperations->setObjectName(QStringLiteral("pmOperations"));
  // These row commands are enabled by Selected and acWebPageUpdate, which both look at the tree's
  // selection.
  pmOperations->addActions({acWebPage, acProperties, acActivity});

  pmTrayIcon = new QMenu(this);
  pmTrayIcon->setObjectName(QStringLiteral("pmTrayIcon"));
  pmTrayIcon->addAction(acShowApp);
  // The default action is the one the tray menu shows as its main entry.
  pmTrayIcon->setDefaultAction(acShowApp);
  pmTrayIcon->addSeparator()->setObjectName(QStringLiteral("pmiSeparatorAfterShow"));
  pmTrayIcon->addActions({acScanNow, acSettings});
  pmTrayIcon->addSeparator()->setObjectName(QStringLiteral("pmiSeparatorBeforQuit"));
  pmTrayIcon->addAction(acQuitApp);
}

// ---------------------------------------------------------------------------------------------
// Enabling rules

bool TfmKZRMain::ModalDialogOpen()
{
  // Any application-modal widget counts here, whichever window opened it.
  return QApplication::activeModalWidget() != nullptr;
}

void TfmKZRMain::ActionEnabledAnyTime(QAction* Sender) { Sender->setEnabled(true); }

void TfmKZRMain::ActionEnabledWhenNotScanning(QAction* Sender)
{
  // The desktop draws the tray menu, which a modal dialog does not block.
  Sender->setEnabled(!IsScanning() && !ModalDialogOpen());
}

// Properties and Activity need at least one selected row, and they then act on the first selected
// one.
void TfmKZRMain::ActionEnabledWhenSelected(QAction* Sender) { Sender->setEnabled(stMainView->SelectedCount() > 0); }

void TfmKZRMain::acWebPageUpdate(QAction* Sender)
{
  const TFoundDeviceItem* Item = FView->FirstSelected();
  // Only the first selected row decides: a WebPort of 0 disables the command, the same rule that
  // hides the name column's web picture.
  Sender->setEnabled(Item && Item->WebPort != 0);
}

void TfmKZRMain::acDarkModeUpdate(QAction* Sender)
{
  // Without a dark-mode controller the command stays disabled.
  Sender->setEnabled(FDarkModeCtrl && FDarkModeCtrl->IsDarkModeAvailable());
}

// ---------------------------------------------------------------------------------------------
// Commands

void TfmKZRMain::acHelpExecute()
{
  const QString Url = ConfiguredManualURL();
  if (!Url.isEmpty())
    OpenURL(QUrl(Url));
}

void TfmKZRMain::acPropertiesExecute()
{
  const TFoundDeviceItem* Item = FView->FirstSelected();
  if (!Item)
    return;
  // A silent scan may clear the rows while the dialog is open: it works on copies.
  const THWAddr MAC = Item->MAC;
  const QString IpText = TDeviceView::stMainViewGetText(*Item, dcIPAddress);
  const QString MacText = TDeviceView::stMainViewGetText(*Item, dcMACAddress);
  const QString VendorText = TDeviceView::stMainViewGetText(*Item, dcVendor);
  const std::unique_ptr<TfmProperties> Dialog = TfmProperties::CreateForHost(this, MAC, IpText, MacText, VendorText);
  // Edited is a copy taken before the dialog opens, so a cancelled dialog leaves the list entry as
  // it was.
  TDeviceItem Edited = DeviceList().FindOrAdd(MAC);
  // The program can start quitting while the modal dialog runs; in that case nothing is saved,
  // even after OK.
  if (!Dialog->EditDevice(Edited) || Quitting())
    return;
  // What a scan stored meanwhile (the last sighting) stays; the mark and comment are the dialog's.
  TDeviceItem Stored = DeviceList().FindOrAdd(MAC);
  Stored.Known = Edited.Known;
  Stored.Info = Edited.Info;
  // The database is written before the list, so if SaveDevice raises, the in-memory entry keeps
  // its old mark and comment.
  Database().SaveDevice(Stored);
  // The entry is looked up again, not kept as a reference from before the dialog.
  DeviceList().FindOrAdd(MAC) = Stored;
  FView->Invalidate();
  UpdateStatusBar();
}

void TfmKZRMain::acDarkModeExecute()
{
  SaveSettings();
  MessageDlg(this, Tr("Please restart the app for changes to take effect"), QMessageBox::Information);
}

void TfmKZRMain::acDeviceManagerExecute()
{
  // Loads the vendor table before the dialog needs it.
  (void)VendorDict().GetVendor(THWAddr{});
  {
    // The inner scope destroys the dialog, which writes its settings in its destructor, before the
    // main view repaints.
    TfmDeviceManager Dialog(this);
    ExecModal(Dialog);
  }
  // Known marks and comments may have changed.
  FView->Invalidate();
}

void TfmKZRMain::acMACDelimNoneExecute()
{
  // Formatter() holds the separator for the whole program; the repaint makes the MAC column format
  // each address again.
  Formatter().MACSeparator = msNone;
  FView->Invalidate();
}

void TfmKZRMain::acMACDelimDashExecute()
{
  Formatter().MACSeparator = msDash;
  FView->Invalidate();
}

void TfmKZRMain::acMACDelimColonExecute()
{
  Formatter().MACSeparator = msColon;
  FView->Invalidate();
}

QString TfmKZRMain::WebPageURL(const TIPAddr& IP, std::uint16_t Port)
{
  return Format(QStringLiteral("http://%s:%u"), {QStr(IPToHostStr(IP)), QString::number(Port)});
}

void TfmKZRMain::acWebPageExecute()
{
  const TFoundDeviceItem* Item = FView->FirstSelected();
  if (Item)
    OpenURL(QUrl(WebPageURL(Item->IP, Item->WebPort)));
}

void TfmKZRMain::acAboutExecute()
{
  TfmAbout Dialog(this);
  ExecModal(Dialog);
}

void TfmKZRMain::acActivityExecute()
{
  const TFoundDeviceItem* Item = FView->FirstSelected();
  if (!Item)
    return;
  // The activity window opens modeless with the row's current MAC and vendor texts; this method
  // keeps no handle to it.
  TfmActivity::CreateForDevice(this, Item->MAC, TDeviceView::stMainViewGetText(*Item, dcMACAddress),
                               TDeviceView::stMainViewGetText(*Item, dcVendor))
      ->show();
}

void TfmKZRMain::acQuitAppExecute()
{
  // The scanner is told to stop before the settings are saved.
  FScanner->Quit();
  // Quitting always ends the program; a save that fails is reported on the way out.
  try {
    SaveSettings();
  } catch (...) {
    FQuitSaveFailed = true;
    // An error box is shown only when the session is not ending and the window is visible;
    // FQuitSaveFailed records the failure either way.
    ReportSaveErrorAtQuit(std::current_exception(), !FSessionEnding && isVisible());
  }
  // The window is closed and the event loop is told to quit explicitly, because CreateTrayIcon
  // turns off quitting on the last window closed.
  close();
  QCoreApplication::quit();
}

void TfmKZRMain::acShowAppExecute()
{
  // A window hidden to the tray is shown again with its minimised and maximised states cleared.
  if (!isVisible()) {
    show();
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  } else if (isMinimized()) {
    // Raising alone leaves a minimised window where it is.
    setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  raise();
  activateWindow();
  // An open modal dialog is raised above the main window, which it blocks, so it can take input.
  if (QWidget* Modal = QApplication::activeModalWidget(); Modal && Modal != this) {
    Modal->raise();
    Modal->activateWindow();
  }
}

void TfmKZRMain::acSettingsExecute()
{
  bool Accepted = false;
  {
    TfmSettings Dialog(this);
    // Adapters may be null; the dialog then gets an empty adapter list with the current adapter
    // name.
    const std::shared_ptr<const TIfList> Adapters = FScanner->Adapters();
    const TSettings Current = GetSettings();
    if (Adapters)
      Dialog.SetAdapters(Current.AdapterName, *Adapters);
    else
      Dialog.SetAdapters(Current.AdapterName, std::vector<TAdapterEntry>{});
    Dialog.FillFrom(Current);
    Accepted = ExecModal(Dialog) == QDialog::Accepted;
    // If a quit started while the dialog was open, nothing is applied; the dialog is still
    // destroyed as the scope ends.
    if (Quitting())
      return;
    if (Accepted) {
      // The dialog's values over the settings as they are now: a scan that ended meanwhile has
      // moved the schedule.
      TSettings Changed = GetSettings();
      Dialog.ReadBack(Changed);
      SetSettings(Changed);
      // The auto-run state is read back from the system once the new settings are in place.
      FAutoRunOn = AutoRunStatus().GetEnabled();
    }
  }
  if (Accepted) {
    // Only an accepted dialog reapplies the partial rules to the device list and database,
    // repaints, reschedules the scan and saves; ApplySettings and UpdateStatusBar run after a
    // cancel as well.
    ApplyPartialRules(DeviceList(), PartialList(), Database());
    FView->Invalidate();
    ScheduleNextScan();
    SaveSettings();
  }
  ApplySettings();
  UpdateStatusBar();
}

void TfmKZRMain::stMainViewNodeDblClick(int Node, int Column)
{
  const TFoundDeviceItem* Item = FView->GetFoundItem(Node);
  if (!Item)
    return;
  // A double-click on the name cell of a device with a web server opens its page, and a
  // double-click anywhere else opens its properties.
  if (Column == dcName && Item->WebPort != 0)
    FActions->Execute(acWebPage);
  else
    FActions->Execute(acProperties);
}

// ---------------------------------------------------------------------------------------------
// Language

void TfmKZRMain::BuildLanguageMenu()
{
  ::BuildLanguageMenu(mmiLanguage, [this] { LanguageItemClick(); });
  // The menu is rebuilt on every call, but the form translator is made only once.
  if (!FTranslator)
    FTranslator = new TFormTranslator([this](QWidget* Form) { TranslateForm(Form); }, this);
}

void TfmKZRMain::LanguageItemClick()
{
  TranslateForm(this);
  UpdateStatusBar();
}

void TfmKZRMain::TranslateForm(QWidget* Form)
{
  ::TranslateForm(Form);
  // After each form is translated, the product name is put into the Show and About captions again.
  TranslateProductTexts(acShowApp, acAbout);
}

// ---------------------------------------------------------------------------------------------
// Tray

void TfmKZRMain::CreateTrayIcon()
{
  // Hidden to the tray, the window is not the last one open: the program ends when it quits.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallSmallIconSizeProvider();
  // The tray icon is shown when the settings ask to minimise to the tray or when auto-run is on.
  FTrayIcon = MakeTrayIcon(this, pmTrayIcon, FSettings.MinToTray || FAutoRunOn, [this] { TrayIconClick(); });
}

void TfmKZRMain::TrayIconClick()
{
  // A tray click does the same as the tray menu's Show entry.
  FActions->Execute(acShowApp);
}
