// Build tool: renders one of the program's SVG pictures ahead of time.
//
//   tavrin-render-icon SOURCE.svg SIZE OUTPUT.png
//       the icon as a SIZE by SIZE PNG, for desktops that want bitmap icons
//       in the hicolor theme;
//   tavrin-render-icon SOURCE.svg WIDTHxHEIGHT OUTPUT.argb32
//       the picture as the window draws it at a pixel ratio of 1, in raw
//       premultiplied ARGB32 (each pixel 4 bytes, little-endian, rows top
//       to bottom), which the window takes as it is: no decoding, no SVG.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

bool writeRaw(const QImage &image, const QString &path)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            char pixel[4];
            qToLittleEndian<quint32>(line[x], pixel);
            bytes.append(pixel, 4);
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool raw = args.size() == 4 && args[3].endsWith(QLatin1String(".argb32"));
    QSize size;
    if (args.size() == 4) {
        const QStringList sides = args[2].split(QLatin1Char('x'));
        bool okWidth = false, okHeight = false;
        if (raw && sides.size() == 2)
            size = QSize(sides[0].toInt(&okWidth), sides[1].toInt(&okHeight));
        else if (!raw && sides.size() == 1)
            size = QSize(sides[0].toInt(&okWidth), sides[0].toInt(&okHeight));
        if (!okWidth || !okHeight)
            size = QSize();
    }
    if (size.isEmpty()) {
        std::fprintf(stderr, "usage: tavrin-render-icon SOURCE.svg SIZE OUTPUT.png\n"
                             "       tavrin-render-icon SOURCE.svg WIDTHxHEIGHT OUTPUT.argb32\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    if (!(raw ? writeRaw(image, args[3]) : image.save(args[3], "PNG"))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[3]));
        return 1;
    }
    return 0;
}
