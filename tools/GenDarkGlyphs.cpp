// Makes the check-box and radio-button images of dark mode: CHECK_ON_n, CHECK_OFF_n, RADIO_ON_n and
// RADIO_OFF_n for n = 16, 20, 24, 28, 32, as PNG files in the folder given (resources/darkmode).
// Run by scripts/gen-dark-glyphs; the images are kept in the repository.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor OffFill(96, 96, 96);
const QColor OffRim(64, 64, 64);
const QColor OnFill(0, 112, 201);
const QColor OnRim(0, 84, 153);

enum class TKind { CheckOff, CheckOn, RadioOff, RadioOn };

QImage Render(TKind Kind, int Size)
{
  QImage Image(Size, Size, QImage::Format_ARGB32);
  Image.fill(Qt::transparent);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing, true);
  const bool On = Kind == TKind::CheckOn || Kind == TKind::RadioOn;
  // A 1-pixel rim: the outline is stroked half a pixel inside the image.
  P.setPen(QPen(On ? OnRim : OffRim, 1.0));
  P.setBrush(On ? OnFill : OffFill);
  const QRectF Outline(0.5, 0.5, Size - 1.0, Size - 1.0);
  const bool Radio = Kind == TKind::RadioOff || Kind == TKind::RadioOn;
  if (Radio)
    P.drawEllipse(Outline);
  else
    P.drawRoundedRect(Outline, Size * 0.18, Size * 0.18);
  if (Kind == TKind::RadioOn) {
    const double D = Size * 3.0 / 8.0;
    P.setPen(Qt::NoPen);
    P.setBrush(Qt::white);
    P.drawEllipse(QRectF((Size - D) / 2.0, (Size - D) / 2.0, D, D));
  } else if (Kind == TKind::CheckOn) {
    QPainterPath Mark(QPointF(Size * 0.24, Size * 0.52));
    Mark.lineTo(Size * 0.42, Size * 0.70);
    Mark.lineTo(Size * 0.77, Size * 0.32);
    P.setBrush(Qt::NoBrush);
    P.setPen(QPen(Qt::white, Size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.drawPath(Mark);
  }
  P.end();
  return Image;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  const QDir Out(QString::fromLocal8Bit(argv[1]));
  if (!Out.exists()) {
    std::fprintf(stderr, "%s: no such folder\n", argv[1]);
    return 1;
  }
  const struct
  {
    TKind Kind;
    const char* Name;
  } Kinds[] = {{TKind::CheckOff, "CHECK_OFF_"}, {TKind::CheckOn, "CHECK_ON_"},
               {TKind::RadioOff, "RADIO_OFF_"}, {TKind::RadioOn, "RADIO_ON_"}};
  for (const auto& K : Kinds)
    for (int Size : {16, 20, 24, 28, 32}) {
      const QString File = Out.filePath(QLatin1String(K.Name) + QString::number(Size) + QStringLiteral(".png"));
      if (!Render(K.Kind, Size).save(File, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(File));
        return 1;
      }
    }
  return 0;
}
