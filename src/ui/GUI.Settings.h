#pragma once
// The settings dialog: four pages of options, validated when OK is pressed. The main window hands
// it the adapters and a copy of its settings, shows it, and after OK reads the settings back:
//
//   TfmSettings Dialog(this);
//   Dialog.SetAdapters(Settings.AdapterName, *Adapters);
//   Dialog.FillFrom(Settings);
//   if (ExecModal(Dialog) == QDialog::Accepted) {
//     Dialog.ReadBack(Settings);           // the adapter name only when one is selected
//     AutoRunOn = AutoRunStatus().GetEnabled(); // written by the dialog on OK
//   }
//
// The dialog itself writes the start-with-the-desktop entry on OK and stores partial-match rules as
// soon as they are added or deleted, whatever the dialog's result.

#include "Core.Email.h"
#include "Core.Settings.h"
#include "GUI.BaseDialog.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;
class TActionList;
class TCheckGroup;
class TFileNameEdit;
class TIfList;
class TLabeledEdit;
struct TPartialItem;

// What the adapter list shows of one adapter. The dialog keeps these copies, never a reference into
// the window's adapter list, which a refresh may replace while the dialog is open.
struct TAdapterEntry
{
  std::string DisplayName;
  std::uint32_t IPv4Addr = 0; // the first IPv4 address and its mask, network byte order
  std::uint32_t IPv4Mask = 0;
  bool HasIPv4 = false;       // some IPv4 address and some mask other than 0
  bool HasGateway = false;    // a first gateway that is not the empty address
};

class TfmSettings : public TfmBaseDialog
{
  Q_OBJECT

public:
  static constexpr int MinThreadsStep = 64;
  static constexpr int MinRescanFreq = 0, MaxRescanFreq = 1440, RescanFreqStep = 10;
  // More addresses than this in the custom ranges are refused.
  static constexpr std::uint64_t MaxCustomAddresses = 65535;

  // Runs FormCreate: the autostart item, the tray item and the rule list.
  explicit TfmSettings(QWidget* Owner);

  // ---- What the settings command uses

  // The adapter chosen so far (GenIfName; empty for none) and the adapters to offer, copied now.
  void SetAdapters(const std::string& AdapterName, const TIfList& Adapters);
  void SetAdapters(const std::string& AdapterName, std::vector<TAdapterEntry> Adapters);
  static std::vector<TAdapterEntry> AdapterEntries(const TIfList& Adapters);

  // Fills every control the settings command fills, from Settings; keeps the relay account for the
  // test mail. The item indexes of data retention and connection type are set only for 0, 1, 2.
  void FillFrom(const TSettings& Settings);
  // After OK: the controls' values into Settings. Data retention and connection type only when
  // their index is 0, 1 or 2; AdapterName only when an adapter is selected. The custom ranges are
  // written in their normal text form. AutoRunOn is not a setting here: read AutoRunStatus().
  void ReadBack(TSettings& Settings) const;
  // The display name of the selected adapter; empty when none is selected.
  std::string SelectedAdapter() const;

  // ---- Handlers and helpers the tests drive
  // Validates; on success writes the autostart entry and accepts. A failed check shows its message
  // and keeps the dialog open with every entry as typed.
  void btOKClick();
  void SetSoundFilter();
  // Server with the default port of connection type Index: the text up to its first ':' (or all of
  // it with a ':' added) followed by 25, 587 or 465; nothing after the ':' for another index.
  static QString ServerWithPort(const QString& Server, int Index);

protected:
  void showEvent(QShowEvent* Event) override;

private:
  // ---- Controls; each carries its member's name as its object name (NameControls).
  QTabWidget* pcSettings = nullptr;
  QWidget* tsBasic = nullptr;
  QWidget* tsAdvanced = nullptr;
  QWidget* tsWhitelisting = nullptr;
  QWidget* tsEmail = nullptr;
  QPushButton* btOK = nullptr;

  QGroupBox* gbNetAdapter = nullptr;
  QComboBox* cmbIfList = nullptr;
  QGroupBox* gbScanSettings = nullptr;
  QLabel* leMaxThreads = nullptr;
  QSpinBox* udMaxThreads = nullptr;
  QLabel* leRescanFreq = nullptr;
  QSpinBox* udRescanFreq = nullptr;
  TCheckGroup* cgBehaviour = nullptr;

  QGroupBox* gbCustomRange = nullptr;
  QLineEdit* edCustomRange = nullptr;
  QGroupBox* gbPlaySound = nullptr;
  TFileNameEdit* fePlaySound = nullptr;
  QGroupBox* gbExecFile = nullptr;
  TFileNameEdit* feExecCommand = nullptr;
  TCheckGroup* cgScanningOptions = nullptr;
  QGroupBox* gbDataRetention = nullptr;
  QComboBox* cmbDataRetention = nullptr;

  TCheckGroup* cgWhitelisting = nullptr;
  QGroupBox* gbPartialMatch = nullptr;
  QListWidget* lbPartialMatch = nullptr;
  QPushButton* btAdd = nullptr;
  QPushButton* btDelete = nullptr;

  QGroupBox* gbEmail = nullptr;
  QCheckBox* cbEnableEmail = nullptr;
  QCheckBox* cbAutoSmtp = nullptr;
  TLabeledEdit* leRecipients = nullptr;
  TLabeledEdit* leMailServer = nullptr;
  TLabeledEdit* leMailSender = nullptr;
  TLabeledEdit* leUserName = nullptr;
  TLabeledEdit* lePassword = nullptr;
  QLabel* lbConnection = nullptr;
  QComboBox* cmbConnType = nullptr;
  QPushButton* btTest = nullptr;
  QCheckBox* cbEmailOnce = nullptr;

  TActionList* alSettings = nullptr;
  QAction* acTestEmail = nullptr;
  QAction* acAddPartial = nullptr;
  QAction* acDelPartial = nullptr;

  void NameControls();
  void FormCreate();
  void FormShow();
  void cbEnableEmailChange() { UpdateEmailControls(); }
  void cbAutoSmtpChange() { UpdateEmailControls(); }
  void cmbConnTypeChange();
  void acTestEmailUpdate(QAction* Sender);
  void acTestEmailExecute();
  void acAddPartialExecute();
  void acDelPartialUpdate(QAction* Sender);
  void acDelPartialExecute();

  void FillAdapterList();
  void UpdateEmailControls();
  void AddPartialItem(const TPartialItem& Item);
  // Each raises Exception with the translated message when its check fails.
  void ValidateAdapter() const;
  void ValidateEmail() const;
  // The recipients, and without automatic settings the server and the sender, as typed: the checks
  // of OK that Test runs too.
  void ValidateMailValues() const;
  void ValidateCustomRange() const;
  void ValidateSoundFile() const;
  void ValidateExecCommand() const;

  // The completion of a test mail, on the GUI thread. It uses nothing of the dialog, which may be
  // gone: its box belongs to Owner (the dialog's owner when it still exists).
  static void TestEmailDone(const QPointer<QWidget>& Owner, bool Success, const std::string& ErrorText,
                            const TMailLines& Lines);

  void CreateBasicPage();
  void CreateAdvancedPage();
  void CreateWhitelistingPage();
  void CreateEmailPage();
  QPushButton* ActionButton(QAction* Action, QWidget* Parent);

  std::string FAdapterName;
  std::vector<TAdapterEntry> FAdapters;
  std::string FRelayServer, FRelaySender, FRelayUserName, FRelayPassword;
};
