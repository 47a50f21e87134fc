// Saves a picture of the whole X screen: screen-grab OUT.png (on the display that DISPLAY names).
// Tests that drive the program under Xvfb use it to keep a picture of each window they reach.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen-grab OUT.png\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication App(argc, argv);
  QScreen* Screen = QGuiApplication::primaryScreen();
  if (!Screen) {
    std::fprintf(stderr, "screen-grab: no screen\n");
    return 1;
  }
  const QPixmap Picture = Screen->grabWindow(0);
  if (Picture.isNull() || !Picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screen-grab: could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
