// Saves pictures of representative widgets in dark mode, for looking at them: a window with a menu
// bar, tool buttons, a tree with header, check boxes, radio buttons, a group box, tabs, a progress
// bar, a combo box, a spin box, a slider, a scroll box and a status bar; an open menu; a message
// box; the main window with a fresh database. Run under Xvfb or with QT_QPA_PLATFORM=offscreen,
// and with QT_SCALE_FACTOR=2 for the 200% pictures:
//   darkmode-gallery OUTPUT-FOLDER [light]

#include "Core.Database.h"
#include "GUI.MainView.h"
#include "darkmode/DarkMode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Set once in main from the first argument, before any call to Save; each picture goes there as
// its name plus ".png".
QString OutDir;

void Save(QWidget& W, const char* Name)
{
  // Pending events are handled first, so the grab shows the widget's current layout and paint
  // rather than a half-built one; a picture that cannot be written is reported on standard error
  // and the run goes on.
  QApplication::processEvents();
  const QString File = QDir(OutDir).filePath(QLatin1String(Name) + QStringLiteral(".png"));
  if (!W.grab().save(File))
    std::fprintf(stderr, "cannot write %s\n", qPrintable(File));
}

// Builds the sample window and hands back its View menu and combo box through the reference
// parameters, so that main can open them later. Every widget made here ends up owned by the
// returned window through Qt's parent chain.
std::unique_ptr<QMainWindow> Widgets(QMenu*& ViewMenu, QComboBox*& Combo)
{
  auto Window = std::make_unique<QMainWindow>();
  Window->setWindowTitle(QStringLiteral("Gallery"));
  QMenu* File = Window->menuBar()->addMenu(QStringLiteral("&File"));
  File->addAction(QStringLiteral("Scan Now"));
  ViewMenu = Window->menuBar()->addMenu(QStringLiteral("&View"));
  QAction* Dark = ViewMenu->addAction(QStringLiteral("Dark Mode"));
  Dark->setCheckable(true);
  Dark->setChecked(true);
  // The text after the tab is shown as the item's shortcut, at the right edge of the menu.
  ViewMenu->addAction(QStringLiteral("Copy\tCtrl+C"));
  ViewMenu->addSeparator();
  QAction* Disabled = ViewMenu->addAction(QStringLiteral("Disabled item"));
  Disabled->setEnabled(false);
  QMenu* Sub = ViewMenu->addMenu(QStringLiteral("MAC Address Format"));
  QAction* Dash = Sub->addAction(QStringLiteral("AA-BB-CC-DD-EE-FF"));
  Dash->setCheckable(true);
  Dash->setChecked(true);
  Window->menuBar()->addMenu(QStringLiteral("&Help"));

  QToolBar* Bar = Window->addToolBar(QStringLiteral("tools"));
  Bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  Bar->addAction(QStringLiteral("Scan Now"));
  QAction* Checked = Bar->addAction(QStringLiteral("Checked"));
  Checked->setCheckable(true);
  Checked->setChecked(true);
  Bar->addAction(QStringLiteral("Disabled"))->setEnabled(false);

  auto* Central = new QWidget;
  auto* Grid = new QHBoxLayout(Central);
  auto* Left = new QVBoxLayout;
  auto* Tree = new QTreeWidget;
  Tree->setHeaderLabels({QStringLiteral("IP address"), QStringLiteral("Name"), QStringLiteral("Vendor")});
  for (int I = 0; I < 6; ++I) {
    auto* Row = new QTreeWidgetItem(Tree, {QStringLiteral("192.168.1.%1").arg(10 + I), QStringLiteral("host-%1").arg(I),
                                           QStringLiteral("Vendor")});
    if (I == 1)
      new QTreeWidgetItem(Row, {QStringLiteral("child")});
    if (I == 2)
      Row->setCheckState(0, Qt::Checked);
  }
  Tree->expandAll();
  Tree->setSortingEnabled(true);
  Tree->sortByColumn(0, Qt::AscendingOrder);
  Tree->setCurrentItem(Tree->topLevelItem(3));
  Left->addWidget(Tree);
  auto* Tabs = new QTabWidget;
  auto* Page = new QWidget;
  auto* PageLayout = new QVBoxLayout(Page);
  PageLayout->addWidget(new QLabel(QStringLiteral("Tab page text")));
  auto* List = new QListWidget;
  // Enough items for the list to be able to scroll inside the tab page.
  for (int I = 1; I <= 30; ++I)
    List->addItem(QStringLiteral("List item %1").arg(I));
  PageLayout->addWidget(List);
  Tabs->addTab(Page, QStringLiteral("General"));
  Tabs->addTab(new QWidget, QStringLiteral("Alerts"));
  Tabs->addTab(new QWidget, QStringLiteral("Mail"));
  Left->addWidget(Tabs);
  // Stretch 3 against the right column's 2, so the left column gets three fifths of any extra
  // width.
  Grid->addLayout(Left, 3);

  auto* Right = new QVBoxLayout;
  auto* Box = new QGroupBox(QStringLiteral("Group box"));
  auto* BoxLayout = new QVBoxLayout(Box);
  auto* Off = new QCheckBox(QStringLiteral("Unchecked"));
  auto* On = new QCheckBox(QStringLiteral("Checked"));
  On->setChecked(true);
  auto* OffDisabled = new QCheckBox(QStringLiteral("Disabled"));
  OffDisabled->setEnabled(false);
  auto* OnDisabled = new QCheckBox(QStringLiteral("Disabled and checked"));
  OnDisabled->setChecked(true);
  OnDisabled->setEnabled(false);
  auto* Radio1 = new QRadioButton(QStringLiteral("Radio on"));
  Radio1->setChecked(true);
  auto* Radio2 = new QRadioButton(QStringLiteral("Radio off"));
  auto* Radio3 = new QRadioButton(QStringLiteral("Radio disabled"));
  Radio3->setEnabled(false);
  for (QWidget* W : std::initializer_list<QWidget*>{Off, On, OffDisabled, OnDisabled, Radio1, Radio2, Radio3})
    BoxLayout->addWidget(W);
  Right->addWidget(Box);
  Combo = new QComboBox;
  Combo->addItems({QStringLiteral("eth0"), QStringLiteral("wlan0")});
  Right->addWidget(Combo);
  auto* Spin = new QSpinBox;
  Spin->setValue(30);
  Right->addWidget(Spin);
  auto* SpinOff = new QSpinBox;
  SpinOff->setEnabled(false);
  Right->addWidget(SpinOff);
  auto* Slider = new QSlider(Qt::Horizontal);
  Slider->setTickPosition(QSlider::TicksBelow);
  Slider->setValue(40);
  Right->addWidget(Slider);
  auto* Progress = new QProgressBar;
  Progress->setValue(60);
  Right->addWidget(Progress);
  auto* Scroll = new QScrollArea;
  Scroll->setWidget(new QLabel(QStringLiteral("Framed scroll box")));
  Scroll->setMinimumHeight(50);
  Right->addWidget(Scroll);
  Right->addWidget(new QPushButton(QStringLiteral("Push button")));
  Grid->addLayout(Right, 2);
  Window->setCentralWidget(Central);

  Window->statusBar()->addWidget(new QLabel(QStringLiteral("Idle")));
  Window->statusBar()->addWidget(new QLabel(QStringLiteral("12 known, 3 unknown")));
  // Stretch 1, so this last label takes the rest of the status bar's width.
  Window->statusBar()->addWidget(new QLabel(QStringLiteral("eth0")), 1);
  Window->resize(760, 560);
  return Window;
}

} // namespace

int main(int argc, char** argv)
{
  QApplication App(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [light]\n", argv[0]);
    return 2;
  }
  OutDir = QString::fromLocal8Bit(argv[1]);
  // Only an exact "light" as the second argument selects light. Any other or missing value keeps
  // dark.
  const bool Light = argc > 2 && QByteArray(argv[2]) == "light";
  QDir().mkpath(OutDir);

  // The main window works on a database of its own in a temporary home.
  QTemporaryDir Home;
  // The variables are set before the first database call and before the main window is built.
  // Anything that reads these paths then sees the temporary folder, which is removed when Home
  // leaves scope at the end of main.
  const QByteArray Path = Home.path().toUtf8();
  setenv("HOME", Path.constData(), 1);
  setenv("XDG_DATA_HOME", (Path + "/data").constData(), 1);
  setenv("XDG_CONFIG_HOME", (Path + "/config").constData(), 1);

  // The main window exists before dark mode comes, as it does when the program starts.
  Database().WriteConfig("AdvDhcpMonitor", false);
  auto Main = std::make_unique<TfmKZRMain>(QStringList{QStringLiteral("Corvane")}, true);
  // The second argument is true for dark. The printed flags come out as 0 or 1.
  auto* Controller = StartDarkMode(Main.get(), !Light);
  std::printf("dark mode available: %d, applied: %d\n", Controller->IsDarkModeAvailable(), Controller->Applied());

  QMenu* ViewMenu = nullptr;
  QComboBox* Combo = nullptr;
  auto Window = Widgets(ViewMenu, Combo);
  Window->show();
  Save(*Window, "widgets");

  // The menu opens at window point (60, 30), mapped to screen coordinates. Action 1 is "Copy",
  // after "Dark Mode", and it is drawn highlighted.
  ViewMenu->popup(Window->mapToGlobal(QPoint(60, 30)));
  ViewMenu->setActiveAction(ViewMenu->actions().at(1));
  Save(*ViewMenu, "menu");
  ViewMenu->hide();

  Combo->showPopup();
  // The list normally opens in a window of its own. When its window is the gallery window itself,
  // no separate picture is saved.
  if (QWidget* Popup = Combo->view()->window(); Popup != Window.get())
    Save(*Popup, "combopopup");
  Combo->hidePopup();

  QMessageBox Box(QMessageBox::Information, QStringLiteral("Corvane"),
                  QStringLiteral("Please restart the app for changes to take effect"), QMessageBox::Ok | QMessageBox::Cancel);
  Box.show();
  Save(Box, "messagebox");
  Box.hide();

  // The event loop runs for 300 ms before the main window is grabbed, so that the work it queues
  // on showing is processed. quit ends exec, and control returns here.
  Main->show();
  QTimer::singleShot(300, &App, &QApplication::quit);
  App.exec();
  Save(*Main, "mainwindow");
  // The main window is destroyed before the database is freed.
  Main.reset();
  FreeDatabase();
  return 0;
}
