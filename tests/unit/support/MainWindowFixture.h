#pragma once
// A main window on a fresh store, with the engine's probes and adapters made up by the test and
// every message box recorded instead of shown.

#include "FakeScan.h"
#include "FreshStore.h"
#include "GUI.MainView.h"
#include "GUI.Modal.h"

#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace TestSupport {

class MainWindowTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(Dir.isValid());
    UseFreshStore(Dir);
    Hooks->MessageDlg = [this](QWidget*, const QString&, const QString& Text, QMessageBox::Icon,
                               QMessageBox::StandardButtons) {
      Boxes << Text;
      if (OnBox)
        OnBox(Text);
      return QMessageBox::Ok;
    };
    // Dialogs are recorded and cancelled unless the test answers them.
    Hooks->ExecModal = [this](QDialog& Dialog) {
      Dialogs << QString::fromLatin1(Dialog.metaObject()->className());
      return OnModal ? OnModal(Dialog) : int(QDialog::Rejected);
    };
  }
  void TearDown() override
  {
    Window.reset();
    FreeDatabase();
  }

  // The DHCP watcher stays off: these tests must not react to the machine's own network.
  TfmKZRMain& Open(const QStringList& Arguments = {QStringLiteral("Corvane")})
  {
    Database().WriteConfig("AdvDhcpMonitor", false);
    Window = std::make_unique<TfmKZRMain>(Arguments, true);
    Probes.Install(Window->Scanner());
    Adapters.Install(Window->Scanner());
    return *Window;
  }
  void Reopen()
  {
    Window.reset();
    FreeDatabase();
    DeviceList().Clear();
    PartialList().Clear();
    Open();
  }
  // Changes the window's settings value the way the settings dialog will.
  void Change(const std::function<void(TSettings&)>& Edit)
  {
    TSettings S = Window->GetSettings();
    Edit(S);
    Window->SetSettings(S);
  }

  QTemporaryDir Dir;
  TModalHooksScope Hooks;
  QStringList Boxes;
  std::function<void(const QString&)> OnBox;
  QStringList Dialogs;
  std::function<int(QDialog&)> OnModal;
  TFakeProbes Probes;
  TFakeAdapters Adapters;
  std::unique_ptr<TfmKZRMain> Window;
};

} // namespace TestSupport
