#pragma once
// Offscreen images for drawing tests: filled with a marker colour that no drawing uses, so every
// pixel tells whether it was painted and with what.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <string>

namespace TestSupport {

inline const QColor Marker(255, 0, 255);

inline QImage MarkerImage(int Width, int Height)
{
  QImage Image(Width, Height, QImage::Format_ARGB32);
  Image.fill(Marker);
  return Image;
}

// "(r,g,b)", the form in which the tests compare colours, so failures read well.
inline std::string Rgb(int R, int G, int B)
{
  char Text[40];
  std::snprintf(Text, sizeof Text, "(%d,%d,%d)", R, G, B);
  return Text;
}

inline std::string Grey(int N)
{
  return Rgb(N, N, N);
}

inline std::string PixelText(const QImage& Image, int X, int Y)
{
  if (!Image.valid(X, Y))
    return "outside";
  const QColor C = Image.pixelColor(X, Y);
  return Rgb(C.red(), C.green(), C.blue());
}

inline const std::string MarkerText = "(255,0,255)";

// A widget painted as it shows, at one device pixel per pixel.
inline QImage Grab(QWidget& Widget)
{
  return Widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace TestSupport
