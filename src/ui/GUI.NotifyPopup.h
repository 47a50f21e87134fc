#pragma once
// The alert window: the unknown devices of the last scan, address and MAC, with OK to close and
// Help for the user manual (shown only when the build names the manual's address).

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class TLazVirtualStringTree;

class TfmNotifyPopup : public QDialog
{
  Q_OBJECT

public:
  explicit TfmNotifyPopup(QWidget* Owner);
  ~TfmNotifyPopup() override;

  void SetTitle(const QString& Text);
  QString Title() const;
  // The pair's name is the MAC text, its value the address text.
  void AddDevice(const QString& IP, const QString& MAC);
  const std::vector<std::pair<QString, QString>>& Devices() const { return FDevices; }
  // Shows the window without waiting, centred on its owner or on the screen.
  void ShowCentred(bool OnOwner);

  // Runs when the user closes the window; the window frees itself afterwards.
  std::function<void()> OnClose;

  // Opens the user manual in the browser; the window stays open.
  static void HelpButtonClick();
  QPushButton* btHelp = nullptr;

protected:
  void showEvent(QShowEvent* Event) override;
  void done(int Result) override;

private:
  QString stMainViewGetText(int Row, int Column) const;
  int stMainViewGetImageIndex(int Row, int Column) const;

  QLabel* lbTitle = nullptr;
  TLazVirtualStringTree* stMainView = nullptr;
  std::vector<std::pair<QString, QString>> FDevices;
  bool FClosing = false;
};
