/*
 * Builds the four-tab settings dialog and moves values between its controls and a TSettings
 * record: FillFrom fills the controls and ReadBack copies them into a record. SetAdapters must
 * come before showing, because each show the program requests rebuilds the adapter combo from the
 * stored entries and then refreshes the enabled states. OK runs the checks in a fixed order and
 * accepts only when all of them pass. Partial-match rules are edited directly in the shared
 * PartialList, and each list line holds its rule's address. Actions in alSettings drive the Test,
 * Add and Delete buttons, whose enabled state and text follow their action.
 */
#include "GUI.Settings.h"

#include "Core.AutoRun.h"
#include "Core.CustomRange.h"
#include "Core.PartialMatch.h"
#include "GUI.ActionList.h"
#include "GUI.Common.h"
#include "GUI.Controls.h"
#include "GUI.Modal.h"
#include "GUI.PartialEdit.h"
#include "NetUtil.h"
#include "RTL.SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// Behaviour items.
constexpr int biMinToTray = 0, biAutoRun = 1, biAutoUpdate = 2;
// Scanning options and whitelisting items.
constexpr int soDhcpMonitor = 0, soOnlineRecog = 1;
// Each constant is an item's index in its check group, so it must match the order of the AddItem
// calls that build that group.
constexpr int wlAutoKnownLaa = 0;

// A list box whose lines run top to bottom in a fixed number of columns of equal width.
class TColumnListWidget : public QListWidget
{
public:
  // With top-to-bottom flow and wrapping, lines fill one column before starting the next. Uniform
  // sizes spare the view from measuring each line, and long lines are cut with an ellipsis on the
  // right.
  TColumnListWidget(int Columns, QWidget* Parent) : QListWidget(Parent), FColumns(Columns)
  {
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
  }

protected:
  void resizeEvent(QResizeEvent* Event) override
  {
    QListWidget::resizeEvent(Event);
    // The cell width is the viewport width divided by the column count, and at least 1 pixel: a
    // 401-pixel viewport in 2 columns gives 200-pixel cells. The cell height is one text line plus
    // 4 pixels.
    const int Width = std::max(1, viewport()->width() / FColumns);
    setGridSize(QSize(Width, fontMetrics().height() + 4));
  }

private:
  int FColumns;
};

// The rule's prefix text and its comment, separated by one space; the same text also serves as the
// line's tooltip.
QString PartialLine(const TPartialItem& Item)
{
  return QStr(Item.ToString()) + QLatin1Char(' ') + QStr(Item.Info);
}

// Equal without regard to ASCII case.
bool SameText(std::string_view A, std::string_view B)
{
  // The four-iterator form of std::equal returns false for different lengths. Only A to Z are
  // folded, and all other bytes, UTF-8 included, must match exactly.
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
    const auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
    return Lower(X) == Lower(Y);
  });
}

// An empty vector gives false.
bool HasNonZero(const std::vector<std::uint32_t>& Values)
{
  return std::any_of(Values.begin(), Values.end(), [](std::uint32_t V) { return V != 0; });
}

} // namespace

// The actions go into alSettings before the pages are built, because ActionButton binds page
// buttons to them. FormCreate runs last, once every control exists.
TfmSettings::TfmSettings(QWidget* Owner) : TfmBaseDialog(Owner)
{
  setWindowTitle(Tr("Settings"));
  auto* Layout = new QVBoxLayout(this);

  alSettings = new TActionList(this);
  acTestEmail = new QAction(Tr("Test"), this);
  acAddPartial = new QAction(Tr("Add..."), this);
  acDelPartial = new QAction(Tr("Delete"), this);
  alSettings->Add(acTestEmail, [this](QAction* A) { acTestEmailUpdate(A); }, [this] { acTestEmailExecute(); });
  alSettings->Add(acAddPartial, {}, [this] { acAddPartialExecute(); });
  alSettings->Add(acDelPartial, [this](QAction* A) { acDelPartialUpdate(A); }, [this] { acDelPartialExecute(); });

  pcSettings = new QTabWidget(this);
  Layout->addWidget(pcSettings);
  CreateBasicPage();
  CreateAdvancedPage();
  CreateWhitelistingPage();
  CreateEmailPage();
  pcSettings->setCurrentIndex(0);

  btOK = new QPushButton(Tr("OK"), this);
  btOK->setDefault(true);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Layout->addLayout(Buttons);
  // OK is the default button, so Enter in the dialog presses it; buttons made by ActionButton
  // leave that role to OK.
  connect(btOK, &QPushButton::clicked, this, [this] { Guarded(this, [this] { btOKClick(); }); });

  NameControls();
  Guarded(this, [this] { FormCreate(); });
}

void TfmSettings::NameControls()
{
  // Each object name equals its member name. This list is only valid after every page has been
  // built, because each pointer is dereferenced in the loop below.
  const std::pair<QObject*, const char*> Controls[] = {
      {pcSettings, "pcSettings"},
      {tsBasic, "tsBasic"},
      {tsAdvanced, "tsAdvanced"},
      {tsWhitelisting, "tsWhitelisting"},
      {tsEmail, "tsEmail"},
      {btOK, "btOK"},
      {gbNetAdapter, "gbNetAdapter"},
      {cmbIfList, "cmbIfList"},
      {gbScanSettings, "gbScanSettings"},
      {leMaxThreads, "leMaxThreads"},
      {udMaxThreads, "udMaxThreads"},
      {leRescanFreq, "leRescanFreq"},
      {udRescanFreq, "udRescanFreq"},
      {cgBehaviour, "cgBehaviour"},
      {gbCustomRange, "gbCustomRange"},
      {edCustomRange, "edCustomRange"},
      {gbPlaySound, "gbPlaySound"},
      {fePlaySound, "fePlaySound"},
      {gbExecFile, "gbExecFile"},
      {feExecCommand, "feExecCommand"},
      {cgScanningOptions, "cgScanningOptions"},
      {gbDataRetention, "gbDataRetention"},
      {cmbDataRetention, "cmbDataRetention"},
      {cgWhitelisting, "cgWhitelisting"},
      {gbPartialMatch, "gbPartialMatch"},
      {lbPartialMatch, "lbPartialMatch"},
      {btAdd, "btAdd"},
      {btDelete, "btDelete"},
      {gbEmail, "gbEmail"},
      {cbEnableEmail, "cbEnableEmail"},
      {cbAutoSmtp, "cbAutoSmtp"},
      {leRecipients, "leRecipients"},
      {leMailServer, "leMailServer"},
      {leMailSender, "leMailSender"},
      {leUserName, "leUserName"},
      {lePassword, "lePassword"},
      {lbConnection, "lbConnection"},
      {cmbConnType, "cmbConnType"},
      {btTest, "btTest"},
      {cbEmailOnce, "cbEmailOnce"},
      {alSettings, "alSettings"},
      {acTestEmail, "acTestEmail"},
      {acAddPartial, "acAddPartial"},
      {acDelPartial, "acDelPartial"},
  };
  for (const auto& [Control, Name] : Controls)
    Control->setObjectName(QLatin1String(Name));
}

// A click runs the action through alSettings, not through QAction::trigger, so the execute handler
// registered there runs. On each change of the action, the button copies its enabled state and
// text. Turning autoDefault off means focusing the button does not take the default role from OK.
QPushButton* TfmSettings::ActionButton(QAction* Action, QWidget* Parent)
{
  auto* Button = new QPushButton(Action->text(), Parent);
  Button->setAutoDefault(false);
  connect(Button, &QPushButton::clicked, this, [this, Action] { alSettings->Execute(Action); });
  connect(Action, &QAction::changed, Button, [Button, Action] {
    Button->setEnabled(Action->isEnabled());
    Button->setText(Action->text());
  });
  return Button;
}

void TfmSettings::CreateBasicPage()
{
  tsBasic = new QWidget;
  pcSettings->addTab(ScrollingPage(tsBasic), Tr("Basic"));
  auto* Page = new QVBoxLayout(tsBasic);

  gbNetAdapter = new QGroupBox(Tr("Network adapter"), tsBasic);
  cmbIfList = new QComboBox(gbNetAdapter);
  // The combo is sized for 36 characters plus an icon, not for its longest item, so a long adapter
  // line does not widen the dialog.
  cmbIfList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cmbIfList->setMinimumContentsLength(36);
  (new QVBoxLayout(gbNetAdapter))->addWidget(cmbIfList);
  Page->addWidget(gbNetAdapter);

  gbScanSettings = new QGroupBox(Tr("Scanning options"), tsBasic);
  auto* Grid = new QGridLayout(gbScanSettings);
  leMaxThreads = new QLabel(Tr("Scan this many devices simultaneously:"), gbScanSettings);
  udMaxThreads = new QSpinBox(gbScanSettings);
  // QSpinBox clamps values. A stored value outside the range shows as the nearest bound after
  // FillFrom, and ReadBack then writes that bound.
  udMaxThreads->setRange(TSettings::MinMaxThreads, TSettings::MaxMaxThreads);
  udMaxThreads->setSingleStep(MinThreadsStep);
  leRescanFreq = new QLabel(Tr("Rescan the network every (minutes):"), gbScanSettings);
  udRescanFreq = new QSpinBox(gbScanSettings);
  udRescanFreq->setRange(MinRescanFreq, MaxRescanFreq);
  udRescanFreq->setSingleStep(RescanFreqStep);
  leMaxThreads->setBuddy(udMaxThreads);
  leRescanFreq->setBuddy(udRescanFreq);
  Grid->addWidget(leMaxThreads, 0, 0);
  Grid->addWidget(udMaxThreads, 0, 1);
  Grid->addWidget(leRescanFreq, 1, 0);
  Grid->addWidget(udRescanFreq, 1, 1);
  Grid->setColumnStretch(2, 1);
  Page->addWidget(gbScanSettings);

  cgBehaviour = new TCheckGroup(Tr("UI behaviour"), tsBasic);
  // This item gets a placeholder text here; FormCreate replaces it with the translated text.
  cgBehaviour->AddItem(QStringLiteral("When closing, %s"));
  cgBehaviour->AddItem(Tr("Start automatically with the operating system"));
  cgBehaviour->AddItem(Tr("Automatically check for new versions"));
  Page->addWidget(cgBehaviour);
  Page->addStretch(1);
}

void TfmSettings::CreateAdvancedPage()
{
  tsAdvanced = new QWidget;
  pcSettings->addTab(ScrollingPage(tsAdvanced), Tr("Advanced"));
  auto* Page = new QVBoxLayout(tsAdvanced);

  gbCustomRange = new QGroupBox(Tr("Custom IP address range (e.g. 10.0.0.1 - 10.0.0.100)"), tsAdvanced);
  edCustomRange = new QLineEdit(gbCustomRange);
  (new QVBoxLayout(gbCustomRange))->addWidget(edCustomRange);
  Page->addWidget(gbCustomRange);

  gbPlaySound = new QGroupBox(Tr("Play sound on detection"), tsAdvanced);
  fePlaySound = new TFileNameEdit(gbPlaySound);
  (new QVBoxLayout(gbPlaySound))->addWidget(fePlaySound);
  Page->addWidget(gbPlaySound);

  gbExecFile = new QGroupBox(Tr("Execute command on detection"), tsAdvanced);
  feExecCommand = new TFileNameEdit(gbExecFile);
  (new QVBoxLayout(gbExecFile))->addWidget(feExecCommand);
  Page->addWidget(gbExecFile);

  cgScanningOptions = new TCheckGroup(Tr("Scanning options"), tsAdvanced);
  cgScanningOptions->AddItem(Tr("Instant detection of new devices joining the network"));
  cgScanningOptions->AddItem(Tr("Online device recognition (sends us device MAC address)"));
  Page->addWidget(cgScanningOptions);

  gbDataRetention = new QGroupBox(Tr("Data retention"), tsAdvanced);
  cmbDataRetention = new QComboBox(gbDataRetention);
  // The item order is the stored DataRetention value, and FillFrom and ReadBack accept indexes up
  // to drIndefinitely.
  cmbDataRetention->addItems({Tr("1 month"), Tr("1 year"), Tr("Indefinitely")});
  // Only a stored value of 0, 1 or 2 selects an item; anything else shows none and stays.
  cmbDataRetention->setCurrentIndex(-1);
  auto* Row = new QHBoxLayout(gbDataRetention);
  Row->addWidget(cmbDataRetention);
  Row->addStretch(1);
  Page->addWidget(gbDataRetention);
  Page->addStretch(1);
}

void TfmSettings::CreateWhitelistingPage()
{
  tsWhitelisting = new QWidget;
  pcSettings->addTab(ScrollingPage(tsWhitelisting), Tr("Whitelisting"));
  auto* Page = new QVBoxLayout(tsWhitelisting);

  cgWhitelisting = new TCheckGroup(Tr("Whitelisting"), tsWhitelisting);
  cgWhitelisting->AddItem(Tr("Automatically mark locally administered addresses as known"));
  Page->addWidget(cgWhitelisting);

  gbPartialMatch = new QGroupBox(Tr("Partial match"), tsWhitelisting);
  auto* Group = new QVBoxLayout(gbPartialMatch);
  // Two columns of rules; extended selection lets Delete remove several rules at once.
  lbPartialMatch = new TColumnListWidget(2, gbPartialMatch);
  lbPartialMatch->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Group->addWidget(lbPartialMatch, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  btAdd = ActionButton(acAddPartial, gbPartialMatch);
  btDelete = ActionButton(acDelPartial, gbPartialMatch);
  Buttons->addWidget(btAdd);
  Buttons->addWidget(btDelete);
  Group->addLayout(Buttons);
  Page->addWidget(gbPartialMatch, 1);
  // Delete's enabled state follows the selection immediately, instead of waiting for the action
  // list's next general update.
  connect(lbPartialMatch, &QListWidget::itemSelectionChanged, this, [this] { alSettings->UpdateAction(acDelPartial); });
}

void TfmSettings::CreateEmailPage()
{
  tsEmail = new QWidget;
  pcSettings->addTab(ScrollingPage(tsEmail), Tr("E-mail"));
  auto* Page = new QVBoxLayout(tsEmail);

  gbEmail = new QGroupBox(Tr("E-mail"), tsEmail);
  auto* Grid = new QGridLayout(gbEmail);
  Grid->setVerticalSpacing(8);
  Grid->setHorizontalSpacing(12);
  cbEnableEmail = new QCheckBox(Tr("Send an e-mail when unknown devices are detected"), gbEmail);
  cbAutoSmtp = new QCheckBox(Tr("Use automatic settings"), gbEmail);
  leRecipients = new TLabeledEdit(Tr("To"), gbEmail);
  leMailServer = new TLabeledEdit(Tr("SMTP server"), gbEmail);
  leMailSender = new TLabeledEdit(Tr("Sender email"), gbEmail);
  leUserName = new TLabeledEdit(Tr("User name"), gbEmail);
  lePassword = new TLabeledEdit(Tr("Password"), gbEmail);
  lePassword->Edit()->setEchoMode(QLineEdit::Password);

  auto* Connection = new QWidget(gbEmail);
  auto* ConnectionLayout = new QVBoxLayout(Connection);
  ConnectionLayout->setContentsMargins(0, 0, 0, 0);
  ConnectionLayout->setSpacing(3);
  lbConnection = new QLabel(Tr("Connection"), Connection);
  cmbConnType = new QComboBox(Connection);
  // The item index is the MailConnection value. FillFrom, ReadBack and ServerWithPort treat
  // indexes up to mcTls as connection types.
  cmbConnType->addItems({Tr("Regular"), Tr("Secure to regular port (STARTTLS)"), Tr("Secure to dedicated port (TLS)")});
  cmbConnType->setCurrentIndex(0);
  lbConnection->setBuddy(cmbConnType);
  ConnectionLayout->addWidget(lbConnection);
  ConnectionLayout->addWidget(cmbConnType);
  btTest = ActionButton(acTestEmail, gbEmail);
  cbEmailOnce = new QCheckBox(Tr("Email unidentified MAC addresses only once"), gbEmail);

  Grid->addWidget(cbEnableEmail, 0, 0, 1, 2);
  Grid->addWidget(cbAutoSmtp, 1, 0, 1, 2);
  Grid->addWidget(leRecipients, 2, 0, 1, 2);
  Grid->addWidget(leMailServer, 3, 0);
  Grid->addWidget(leMailSender, 3, 1);
  Grid->addWidget(leUserName, 4, 0);
  Grid->addWidget(lePassword, 4, 1);
  Grid->addWidget(Connection, 5, 0);
  Grid->addWidget(btTest, 5, 1, Qt::AlignLeft | Qt::AlignBottom);
  Grid->addWidget(cbEmailOnce, 6, 0, 1, 2);
  Grid->setColumnStretch(0, 1);
  Grid->setColumnStretch(1, 1);
  Page->addWidget(gbEmail);
  Page->addStretch(1);

  connect(cbEnableEmail, &QCheckBox::toggled, this, [this] { Guarded(this, [this] { cbEnableEmailChange(); }); });
  connect(cbAutoSmtp, &QCheckBox::toggled, this, [this] { Guarded(this, [this] { cbAutoSmtpChange(); }); });
  // Only a choice of the user rewrites the port; filling the dialog does not.
  connect(cmbConnType, &QComboBox::activated, this, [this] { Guarded(this, [this] { cmbConnTypeChange(); }); });
}

// ---------------------------------------------------------------------------------------------
// Creation, filling, showing, reading back

void TfmSettings::FormCreate()
{
  // Auto-run is read from the system's entry, not from TSettings. FillFrom therefore leaves this
  // item alone, and btOKClick writes it back.
  cgBehaviour->SetChecked(biAutoRun, AutoRunStatus().GetEnabled());
  cgBehaviour->SetItemText(biMinToTray, Tr("When closing, show in the notification area"));
  // Hiding to the tray needs a tray that can show the icon.
  cgBehaviour->SetItemEnabled(biMinToTray, QSystemTrayIcon::isSystemTrayAvailable());
  // The list is cleared first so that a repeated call does not duplicate lines. Each line points
  // at a rule that PartialList owns.
  lbPartialMatch->clear();
  for (const auto& Item : PartialList())
    AddPartialItem(*Item);
}

std::vector<TAdapterEntry> TfmSettings::AdapterEntries(const TIfList& Adapters)
{
  // Each adapter is reduced to what the combo needs: the first address and first mask (0 when
  // there are none), whether any non-zero address and any non-zero mask exist, and whether the
  // first gateway is non-empty. An adapter whose addresses are all zero gets HasIPv4 false and is
  // left out of the combo.
  std::vector<TAdapterEntry> Result;
  Result.reserve(Adapters.Count());
  for (std::size_t I = 0; I < Adapters.Count(); ++I) {
    const TIfItem& Item = Adapters[I];
    TAdapterEntry Entry;
    Entry.DisplayName = Item.DisplayName();
    Entry.IPv4Addr = Item.IPv4Addrs.empty() ? 0 : Item.IPv4Addrs.front();
    Entry.IPv4Mask = Item.IPv4Masks.empty() ? 0 : Item.IPv4Masks.front();
    Entry.HasIPv4 = HasNonZero(Item.IPv4Addrs) && HasNonZero(Item.IPv4Masks);
    Entry.HasGateway = !Item.Gateways.empty() && !IsEmptyIP(Item.Gateways.front());
    Result.push_back(std::move(Entry));
  }
  return Result;
}

void TfmSettings::SetAdapters(const std::string& AdapterName, const TIfList& Adapters)
{
  SetAdapters(AdapterName, AdapterEntries(Adapters));
}

void TfmSettings::SetAdapters(const std::string& AdapterName, std::vector<TAdapterEntry> Adapters)
{
  // The values are only stored here; the combo is rebuilt from them on the next requested show.
  FAdapterName = AdapterName;
  FAdapters = std::move(Adapters);
}

void TfmSettings::FillFrom(const TSettings& S)
{
  udRescanFreq->setValue(S.RescanFreq);
  udMaxThreads->setValue(S.MaxThreads);
  cgBehaviour->SetChecked(biMinToTray, S.MinToTray);
  cgBehaviour->SetChecked(biAutoUpdate, S.AutoUpdateEnabled);
  edCustomRange->setText(QStr(S.CustomRange));
  cgScanningOptions->SetChecked(soDhcpMonitor, S.DhcpMonitor);
  cgScanningOptions->SetChecked(soOnlineRecog, S.OnlineRecog);
  cgWhitelisting->SetChecked(wlAutoKnownLaa, S.AutoKnownLaa);
  fePlaySound->SetFileName(QStr(S.SoundAlert));
  feExecCommand->SetFileName(QStr(S.ExecCommand));
  // A value past drIndefinitely leaves the combo's current selection as it is (none before any
  // valid value), so ReadBack then keeps the stored value unchanged.
  if (S.DataRetention <= drIndefinitely)
    cmbDataRetention->setCurrentIndex(S.DataRetention);
  cbEnableEmail->setChecked(S.EnableMail);
  cbAutoSmtp->setChecked(S.AutoSmtp);
  cbEmailOnce->setChecked(S.EmailOnce);
  leMailServer->SetText(QStr(S.MailServer));
  leMailSender->SetText(QStr(S.MailSender));
  leRecipients->SetText(QStr(S.Recipients));
  leUserName->SetText(QStr(S.MailUserName));
  lePassword->SetText(QStr(S.MailPassword));
  // Unlike the retention combo, this combo starts on its first item. A stored value above mcTls
  // therefore shows, and reads back, as index 0.
  if (S.MailConnection <= mcTls)
    cmbConnType->setCurrentIndex(S.MailConnection);
  // The relay settings have no controls. They are kept here only for the test mail sent with
  // automatic settings, and ReadBack does not write them.
  FRelayServer = S.RelayServer;
  FRelaySender = S.RelaySender;
  FRelayUserName = S.RelayUserName;
  FRelayPassword = S.RelayPassword;
}

void TfmSettings::ReadBack(TSettings& S) const
{
  S.RescanFreq = udRescanFreq->value();
  S.MaxThreads = udMaxThreads->value();
  S.MinToTray = cgBehaviour->Checked(biMinToTray);
  S.AutoUpdateEnabled = cgBehaviour->Checked(biAutoUpdate);
  {
    // Validated on OK; a text that no longer parses is kept as typed.
    const std::string Text = StdStr(edCustomRange->text().trimmed());
    TCustomRange Ranges;
    try {
      // On success the stored text is rebuilt from the parsed ranges, not taken as typed.
      Ranges.SetText(Text);
      S.CustomRange = Ranges.GetText();
    } catch (const std::exception&) {
      S.CustomRange = Text;
    }
  }
  S.AutoKnownLaa = cgWhitelisting->Checked(wlAutoKnownLaa);
  S.DhcpMonitor = cgScanningOptions->Checked(soDhcpMonitor);
  S.OnlineRecog = cgScanningOptions->Checked(soOnlineRecog);
  S.SoundAlert = StdStr(fePlaySound->FileName());
  S.ExecCommand = StdStr(feExecCommand->FileName());
  if (const int I = cmbDataRetention->currentIndex(); I >= 0 && I <= drIndefinitely)
    S.DataRetention = std::uint8_t(I);
  S.EnableMail = cbEnableEmail->isChecked();
  S.AutoSmtp = cbAutoSmtp->isChecked();
  S.EmailOnce = cbEmailOnce->isChecked();
  S.MailServer = StdStr(leMailServer->Text());
  S.MailSender = StdStr(leMailSender->Text());
  S.Recipients = StdStr(leRecipients->Text());
  S.MailUserName = StdStr(leUserName->Text());
  S.MailPassword = StdStr(lePassword->Text());
  if (const int I = cmbConnType->currentIndex(); I >= 0 && I <= mcTls)
    S.MailConnection = std::uint8_t(I);
  // With nothing selected, the stored adapter name is left as it was.
  if (cmbIfList->currentIndex() >= 0)
    S.AdapterName = SelectedAdapter();
}

std::string TfmSettings::SelectedAdapter() const
{
  // The item data is the bare display name, while the item text also shows the address and mask;
  // with no selection the result is empty.
  if (cmbIfList->currentIndex() < 0)
    return {};
  return StdStr(cmbIfList->currentData().toString());
}

void TfmSettings::showEvent(QShowEvent* Event)
{
  // Spontaneous show events come from outside the application, for example when a minimised window
  // is restored. Only a show requested by the program refills the adapter list and the enabled
  // states, and this happens before the base class handles the event.
  if (!Event->spontaneous())
    Guarded(this, [this] { FormShow(); });
  TfmBaseDialog::showEvent(Event);
}

void TfmSettings::FormShow()
{
  FillAdapterList();
  UpdateEmailControls();
  SetSoundFilter();
  alSettings->UpdateActions();
}

void TfmSettings::FillAdapterList()
{
  int Selection = -1;
  cmbIfList->clear();
  // Only adapters with IPv4 are listed. With no stored name, the last listed adapter that has a
  // gateway is selected; with a stored name, the last one that equals it ignoring ASCII case is
  // selected; with no match, nothing is selected. For example, A (no gateway), B (gateway) and C
  // (gateway) with no stored name select C.
  for (const TAdapterEntry& Adapter : FAdapters) {
    if (!Adapter.HasIPv4)
      continue;
    const QString Name = QStr(Adapter.DisplayName);
    cmbIfList->addItem(Name + QStringLiteral(" (") + QStr(IPv4ToStr(Adapter.IPv4Addr)) + QStringLiteral(" / ") +
                           QStr(IPv4ToStr(Adapter.IPv4Mask)) + QLatin1Char(')'),
                       Name);
    if (FAdapterName.empty()) {
      if (Adapter.HasGateway)
        Selection = cmbIfList->count() - 1;
    } else if (SameText(Adapter.DisplayName, FAdapterName)) {
      Selection = cmbIfList->count() - 1;
    }
  }
  cmbIfList->setCurrentIndex(Selection);
}

void TfmSettings::UpdateEmailControls()
{
  const bool Enabled = cbEnableEmail->isChecked();
  // There are two levels. The mail options follow the enable box, while the own-server fields also
  // need automatic settings off. With mail on and automatic on, recipients and the once-only box
  // are enabled, and server, sender, user, password and connection are disabled.
  const bool Own = Enabled && !cbAutoSmtp->isChecked();
  cbAutoSmtp->setEnabled(Enabled);
  cbEmailOnce->setEnabled(Enabled);
  leRecipients->setEnabled(Enabled);
  for (QWidget* W : std::initializer_list<QWidget*>{leMailServer, leMailSender, leUserName, lePassword, cmbConnType})
    W->setEnabled(Own);
  lbConnection->setEnabled(Own);
}

void TfmSettings::SetSoundFilter()
{
  fePlaySound->SetFilter(Tr("Audio files") + QStringLiteral("|*.wav;*.mp3;*.ogg"));
}

// ---------------------------------------------------------------------------------------------
// OK and the checks

void TfmSettings::ValidateAdapter() const
{
  // A stored adapter name counts even when no listed adapter matches it; OK stops only when there
  // is neither a name nor a selection.
  if (FAdapterName.empty() && cmbIfList->currentIndex() < 0)
    throw Exception(StdStr(Tr("You must choose a network adapter")));
}

void TfmSettings::ValidateEmail() const
{
  // Nothing is checked while mail is off. A recipient is always required, but a server only when
  // automatic settings are off.
  if (!cbEnableEmail->isChecked())
    return;
  if (leRecipients->Text().isEmpty() || (leMailServer->Text().isEmpty() && !cbAutoSmtp->isChecked()))
    throw Exception(StdStr(Tr("Please specify your SMTP server and a recipient")));
  ValidateMailValues();
}

void TfmSettings::ValidateMailValues() const
{
  // Each message names its field: the mail would otherwise fail only at the next alert. Blanks
  // alone are shown in quotes, so that the message names something.
  const auto CheckAddresses = [](const char* Field, const QString& Text) {
    // The field label is translated when the error is thrown, and the message starts with it, e.g.
    // the translated "To" followed by a colon.
    if (const std::optional<std::string> Address = FirstBadMailAddress(StdStr(Text))) {
      const QString Shown = Address->empty() ? QLatin1Char('"') + Text + QLatin1Char('"') : QStr(*Address);
      throw Exception(StdStr(Tr(Field) + QStringLiteral(": ") + Format(Tr("%s is not a valid e-mail address"), {Shown})));
    }
  };
  CheckAddresses("To", leRecipients->Text());
  // Automatic settings use the relay's server and sender, so only the recipients are checked.
  if (cbAutoSmtp->isChecked())
    return;
  if (!ReadMailServer(StdStr(leMailServer->Text())))
    throw Exception(StdStr(Format(
        Tr("%s is not a valid SMTP server: enter a host name, optionally followed by a colon and a port from 1 to 65535"),
        {leMailServer->Text()})));
  // An empty sender is the first recipient.
  if (!leMailSender->Text().isEmpty())
    CheckAddresses("Sender email", leMailSender->Text());
}

void TfmSettings::ValidateCustomRange() const
{
  // Empty text means no custom range. Otherwise both ends of every parsed pair must be IPv4 and
  // survive a round trip through text unchanged, and the total address count must not exceed
  // MaxCustomAddresses.
  const std::string Text = StdStr(edCustomRange->text().trimmed());
  if (Text.empty())
    return;
  TCustomRange Ranges;
  Ranges.SetText(Text); // raises "%s is not a valid range" with the item
  if (Ranges.Count() == 0)
    throw Exception(StdStr(Tr("No valid custom IP address ranges found")));
  // The scan walks IPv4 ranges only: an IPv6 range would scan nothing without a word.
  const std::vector<std::string> Items = SplitDelimitedText(Text, ',', true);
  for (std::size_t I = 0; I < Ranges.Count(); ++I) {
    const TIPAddrPair& Pair = Ranges[I];
    for (const TIPAddr& End : {Pair.First, Pair.Last})
      if (End.AddrType != atIPv4 || StrToIP(IPToStr(End)) != End)
        throw Exception(StdStr(Format(Tr("%s is not a valid range"), {QStr(I < Items.size() ? Items[I] : TCustomRange::PairToText(Pair))})));
  }
  if (Ranges.AddressCount() > MaxCustomAddresses)
    throw Exception(StdStr(Tr("Too large IP address range entered")));
}

void TfmSettings::ValidateSoundFile() const
{
  const QString FileName = fePlaySound->FileName();
  // An empty name means no sound. Otherwise only an existing regular file passes, so a directory
  // or a missing path stops OK.
  if (!FileName.isEmpty() && !QFileInfo(FileName).isFile())
    throw Exception(StdStr(Format(Tr("Sound file not found: %s"), {FileName})));
}

void TfmSettings::ValidateExecCommand() const
{
  // The alert starts this file as a program, without a shell or arguments.
  const QString FileName = feExecCommand->FileName();
  if (FileName.isEmpty())
    return;
  const QFileInfo Info(FileName);
  // Relative paths are refused, as are directories and files without execute permission.
  if (!Info.isAbsolute() || !Info.isFile() || !Info.isExecutable())
    throw Exception(StdStr(Format(Tr("%s is not an executable file"), {FileName})));
}

void TfmSettings::btOKClick()
{
  // The checks run in this order, and only the first failure is shown. The dialog stays open and
  // nothing is accepted.
  try {
    ValidateAdapter();
    ValidateEmail();
    ValidateCustomRange();
    ValidateSoundFile();
    ValidateExecCommand();
  } catch (const Exception& E) {
    MessageDlg(this, QString::fromUtf8(E.what()), QMessageBox::Information);
    return;
  }
  const bool AutoRun = cgBehaviour->Checked(biAutoRun);
  try {
    // Auto-run is written to the system here, before accept, because TSettings has no field for
    // it. A failure is shown but does not stop OK.
    AutoRunStatus().SetEnabled(AutoRun);
  } catch (...) {
    // Reported; the dialog still ends with OK and the caller reads the entry as it now stands.
    ShowException(this, std::current_exception());
  }
  // A program that starts with the session also hides to the tray when closed.
  if (AutoRun)
    cgBehaviour->SetChecked(biMinToTray, true);
  accept();
}

// ---------------------------------------------------------------------------------------------
// E-mail

QString TfmSettings::ServerWithPort(const QString& Server, int Index)
{
  // The combo's index is the connection type; its port is the one the sender uses without a port.
  const QString Port = Index >= 0 && Index <= mcTls ? QString::number(DefaultMailPort(std::uint8_t(Index))) : QString();
  // Everything after the first colon is replaced. If DefaultMailPort gives 587, "mail.host:25"
  // becomes "mail.host:587", "mail.host" becomes "mail.host:587", and an empty server becomes
  // ":587". An index outside the types gives an empty port, e.g. "mail.host:".
  const qsizetype Colon = Server.indexOf(QLatin1Char(':'));
  if (Colon >= 0)
    return Server.left(Colon + 1) + Port;
  return Server + QLatin1Char(':') + Port;
}

void TfmSettings::cmbConnTypeChange()
{
  // This runs only on the user's choice of connection type and rewrites whatever server text is
  // there.
  leMailServer->SetText(ServerWithPort(leMailServer->Text(), cmbConnType->currentIndex()));
}

void TfmSettings::acTestEmailUpdate(QAction* Sender)
{
  // A recipient that is not an address keeps Test enabled: pressing it says what is wrong.
  Sender->setEnabled(cbEnableEmail->isChecked() && (!leMailServer->Text().isEmpty() || cbAutoSmtp->isChecked()) &&
                     !leRecipients->Text().trimmed().isEmpty());
}

void TfmSettings::TestEmailDone(const QPointer<QWidget>& Owner, bool Success, const std::string& ErrorText,
                                const TMailLines&)
{
  // The dialog may be gone when the mail finishes; the owner may be gone too, and its QPointer
  // then yields null as the message box's parent.
  if (Success)
    MessageDlg(Owner.data(), Tr("E-mail sent successfully"), QMessageBox::Information);
  else
    MessageDlg(Owner.data(), Tr("E-mail sending failed") + QStringLiteral("\n\n") + QStr(ErrorText),
               QMessageBox::Critical);
}

void TfmSettings::acTestEmailExecute()
{
  try {
    // Tests what is typed, with the same address and server checks that OK uses; Test's enabled
    // state already requires a recipient and a server or automatic settings.
    ValidateMailValues();
  } catch (const Exception& E) {
    MessageDlg(this, QString::fromUtf8(E.what()), QMessageBox::Information);
    return;
  }
  const TMailLines Lines{{StdStr(Tr("Test message from Corvane")), 0}};
  const std::string Subject = "Corvane";
  const std::string Recipients = StdStr(leRecipients->Text());
  // The completion holds the owner, never the dialog.
  auto Done = [Owner = QPointer<QWidget>(parentWidget())](bool Success, const std::string& ErrorText,
                                                            const TMailLines& Sent) {
    TestEmailDone(Owner, Success, ErrorText, Sent);
  };
  if (cbAutoSmtp->isChecked()) {
    // With no relay known, the failure is still reported through Done, queued on the application
    // object, so the outcome arrives only after this method has returned.
    if (FRelayServer.empty()) {
      const std::string Error = StdStr(Tr(SNoMailRelay));
      QMetaObject::invokeMethod(qApp, [Done, Error, Lines] { Done(false, Error, Lines); }, Qt::QueuedConnection);
      return;
    }
    // The relay is always reached with mcStartTls, whatever the connection combo shows.
    SendMailAsync(Lines, Subject, Recipients, FRelayServer, FRelaySender, FRelayUserName, FRelayPassword, mcStartTls,
                  Done);
  } else {
    SendMailAsync(Lines, Subject, Recipients, StdStr(leMailServer->Text()), StdStr(leMailSender->Text()),
                  StdStr(leUserName->Text()), StdStr(lePassword->Text()), std::uint8_t(cmbConnType->currentIndex()),
                  Done);
  }
}

// ---------------------------------------------------------------------------------------------
// Partial-match rules

void TfmSettings::AddPartialItem(const TPartialItem& Item)
{
  auto* Line = new QListWidgetItem(PartialLine(Item), lbPartialMatch);
  Line->setToolTip(Line->text()); // a column may be too narrow for a long comment
  // The line stores the rule's address as an integer. The rule must stay owned by PartialList for
  // as long as the line exists, because Delete turns that value back into a pointer.
  Line->setData(Qt::UserRole, QVariant::fromValue(quintptr(&Item)));
}

void TfmSettings::acAddPartialExecute()
{
  std::unique_ptr<TPartialItem> Item;
  {
    TfmPartialInput Input(this);
    // A cancelled dialog, or a prefix that does not parse, adds nothing and shows no message.
    if (ExecModal(Input) != QDialog::Accepted)
      return;
    std::array<std::uint8_t, 3> Prefix{};
    if (!TfmPartialInput::TryParsePrefix(Input.lePartial->Text(), Prefix))
      return;
    Item = std::make_unique<TPartialItem>();
    Item->Prefix = Prefix;
    Item->Info = StdStr(Input.leComment->Text());
  }
  TPartialList& Rules = PartialList();
  // A prefix already in the list is refused without calling AddItem, so Item stays set.
  const bool Known = std::any_of(Rules.begin(), Rules.end(), [&](const auto& R) { return R->Prefix == Item->Prefix; });
  if (!Known) {
    try {
      // On success the list takes the rule and leaves Item empty. Item is still set afterwards
      // only when the duplicate check or the table's constraint refused it.
      Rules.AddItem(Item);
    } catch (const std::exception& E) {
      // The table's key refuses a prefix stored meanwhile by another copy of the program; other
      // database errors are reported as they are.
      if (!QString::fromUtf8(E.what()).contains(QStringLiteral("constraint"), Qt::CaseInsensitive))
        throw;
    }
  }
  if (Item) { // not taken by the list
    MessageDlg(this, Tr("Duplicates are not allowed"), QMessageBox::Critical);
    return;
  }
  // The new rule is taken to be the last one in the list.
  AddPartialItem(Rules[Rules.Count() - 1]);
}

void TfmSettings::acDelPartialUpdate(QAction* Sender)
{
  Sender->setEnabled(!lbPartialMatch->selectedItems().isEmpty());
}

void TfmSettings::acDelPartialExecute()
{
  // The loop walks from the last row upward, because deleting a line shifts the rows after it. For
  // each selected line, its rule is removed from PartialList by address, and then the line itself
  // is deleted.
  for (int Row = lbPartialMatch->count() - 1; Row >= 0; --Row) {
    QListWidgetItem* Line = lbPartialMatch->item(Row);
    if (!Line->isSelected())
      continue;
    PartialList().DeleteItem(reinterpret_cast<const TPartialItem*>(Line->data(Qt::UserRole).value<quintptr>()));
    delete Line;
  }
}
