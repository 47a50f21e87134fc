// Sorting, filtering, copying and saving a tree of 100,000 rows whose texts come from a callback.
#include "GUI.CommonTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// One row's six column texts, read by OnGetText through the node index.
struct TRow
{
  QString Ip, Mac, Ping, Name, Comment, Vendor;
};

// Prints the wall time in milliseconds. Steps that call processEvents include the tree's resulting
// event work in that time.
template <typename TStep>
void Measure(const char* What, TStep&& Step)
{
  QElapsedTimer T;
  T.start();
  Step();
  std::printf("%-44s %8.1f ms\n", What, double(T.nsecsElapsed()) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(argc, argv);
  // The first argument sets the row count; a non-numeric argument gives 0.
  const int Count = argc > 1 ? std::atoi(argv[1]) : 100000;

  std::vector<TRow> Rows(static_cast<std::size_t>(Count));
  for (int I = 0; I < Count; ++I) {
    TRow& R = Rows[std::size_t(I)];
    // H is a multiple of the index that wraps modulo 2^32, so neighbouring rows get scattered
    // addresses, pings and names, and the sorts start from unordered input.
    const unsigned H = unsigned(I) * 2654435761u;
    R.Ip = QStringLiteral("10.%1.%2.%3").arg((H >> 16) & 255).arg((H >> 8) & 255).arg(H & 255);
    // The last two bytes come from I, in two zero-padded hex digits each, then upper-cased. For
    // example, I = 300 ends in ":01:2C".
    R.Mac = QStringLiteral("00:1A:2B:%1:%2:%3").arg((H >> 4) & 255, 2, 16, QChar(u'0')).arg(I >> 8 & 255, 2, 16, QChar(u'0')).arg(I & 255, 2, 16, QChar(u'0')).toUpper();
    // Every seventh row has no ping time.
    R.Ping = (I % 7 == 0) ? QStringLiteral("---") : QStringLiteral("%1 ms").arg(H % 300);
    // Every third name is empty, which the sort by Name measures.
    R.Name = (I % 3 == 0) ? QString() : QStringLiteral("host%1").arg(H % 100000);
    R.Comment = (I % 50 == 0) ? QStringLiteral("Lab printer %1").arg(I) : (I % 5 == 0 ? QStringLiteral("office") : QString());
    R.Vendor = (I % 4 == 0) ? QStringLiteral("Acme Networks") : QStringLiteral("Röntgen GmbH");
  }

  QWidget Window;
  Window.setWindowTitle(QStringLiteral("Corvane"));
  auto* Tree = new TLazVirtualStringTree(&Window);
  for (const char* Title : {"IP address", "MAC address", "Ping time", "Name", "Comment", "Vendor"})
    Tree->AddColumn(QString::fromUtf8(Title), 110);
  // The node index is used directly as the row index, so every node must have its row in Rows.
  Tree->OnGetText = [&Rows](int Node, int Column) -> QString {
    const TRow& R = Rows[std::size_t(Node)];
    switch (Column) {
    case 0: return R.Ip;
    case 1: return R.Mac;
    case 2: return R.Ping;
    case 3: return R.Name;
    case 4: return R.Comment;
    case 5: return R.Vendor;
    default: return {};
    }
  };
  Tree->Setup(0x27);
  Window.resize(800, 500);
  Tree->resize(780, 480);
  // Shown and processed once, so the window's first layout is not counted in the first measure.
  Window.show();
  App.processEvents();

  std::printf("%d rows, 6 columns\n", Count);
  Measure("fill (root node count)", [&] { Tree->SetRootNodeCount(Count); App.processEvents(); });
  // The selection is kept for the later sort measured with one row selected.
  Tree->SelectNode(12345);
  Measure("sort by IP address, ascending", [&] { Tree->Sort(0, Qt::AscendingOrder); App.processEvents(); });
  Measure("sort by IP address, descending", [&] { Tree->Sort(0, Qt::DescendingOrder); App.processEvents(); });
  Measure("sort by Name (one third empty)", [&] { Tree->Sort(3, Qt::AscendingOrder); App.processEvents(); });
  Measure("sort by Vendor (two values)", [&] { Tree->Sort(5, Qt::AscendingOrder); App.processEvents(); });
  Measure("filter \"LAB\"", [&] { Tree->ApplyFilter(QStringLiteral("LAB")); App.processEvents(); });
  std::printf("  shown after filter: %zu\n", Tree->VisibleNodes().size());
  Measure("filter \"zzz\" (no match, every cell read)", [&] { Tree->ApplyFilter(QStringLiteral("zzz")); App.processEvents(); });
  Measure("filter cleared", [&] { Tree->ApplyFilter(QString()); App.processEvents(); });
  Measure("sort by Name while 1 row is selected", [&] { Tree->Sort(3, Qt::DescendingOrder); App.processEvents(); });
  Tree->selectAll();
  Measure("sort by IP address, every row selected", [&] { Tree->Sort(0, Qt::AscendingOrder); App.processEvents(); });
  // volatile keeps the copy's result in use, so the call is not dropped.
  Measure("copy all rows (text)", [&] { volatile auto N = Tree->CopyText(false, -1).size(); (void)N; });
  QTemporaryDir Dir;
  for (const char* Name : {"r.txt", "r.csv", "r.htm"})
    Measure((std::string("save ") + Name).c_str(), [&] { Tree->SaveToFileName(Dir.filePath(QString::fromUtf8(Name))); });
  Tree->Sort(-1, Qt::AscendingOrder);
  Measure("add 1,000 rows one by one into a sorted tree", [&] {
    Tree->Sort(0, Qt::AscendingOrder);
    for (int I = 0; I < 1000; ++I) {
      // The row is appended before AddChild, so the new node's index already has texts.
      Rows.push_back(Rows[std::size_t(I)]);
      Tree->AddChild();
    }
    App.processEvents();
  });
  return 0;
}
