#pragma once
// The About box: the logo, the product's name, version and platform, the maker, and a legal notice.

#include "GUI.BaseDialog.h"

#include <QString>

class QGroupBox;
class QLabel;

// The version compiled into the program: the project version of the build.
QString ReadProductVersion();
// The CPU architecture the program was built for: "x86_64", "i386", ...
QString BuildPlatform();
// The maker's web site, set at build time; empty when the build names none.
QString MakerWebSite();

class TfmAbout : public TfmBaseDialog
{
  Q_OBJECT

public:
  // The year of the maker's line.
  static constexpr int CopyrightYear = 2024;

  explicit TfmAbout(QWidget* Owner);

  // Opens the maker's web site in the browser; nothing without one.
  void lbVersionClick();

  QLabel* imLogo = nullptr;
  QLabel* lbVersion = nullptr;
  QGroupBox* gbInfo = nullptr;
  QLabel* lbInfo = nullptr;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void FormCreate();
};
