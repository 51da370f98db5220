// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's pictures into resources/: the two button pictures,
// the link cursor and the application icon. Not part of the build; run it
// by hand after changing a picture:
//   g++ -std=c++20 -fPIC draw_pictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw
//   QT_QPA_PLATFORM=offscreen /tmp/draw path/to/resources
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The link hand: 'X' black, '.' white, anything else transparent. The tip
// of the index finger is the top-left corner, where the hot spot is.
const char* const kHand[] = {
    " XX",
    "X..X",
    "X..X",
    "X..X",
    "X..X",
    "X..XXX",
    "X..X..XXX",
    "X..X..X..XXX",
    "X..X..X..X..X",
    "X..X..X..X..X",
    "X...........X",
    "X...........X",
    "X...........X",
    "X...........X",
    " X.........X",
    " X.........X",
    "  X.......X",
    "  X.......X",
    "  XXXXXXXXX",
};

QImage LinkCursor() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    int y = 0;
    for (const char* row : kHand) {
        for (int x = 0; row[x] != '\0'; ++x) {
            if (row[x] == 'X') image.setPixel(x, y, qRgba(0, 0, 0, 255));
            if (row[x] == '.') image.setPixel(x, y, qRgba(255, 255, 255, 255));
        }
        ++y;
    }
    return image;
}

QImage Canvas(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A box with a green arrow rising out of it.
QImage UnhidePicture() {
    QImage image = Canvas(20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x60, 0x40, 0x10), 1));
    p.setBrush(QColor(0xd8, 0xb0, 0x68));
    p.drawRect(QRectF(2.5, 11.5, 15, 7));
    QPainterPath arrow;
    arrow.moveTo(10, 1);
    arrow.lineTo(16, 7.5);
    arrow.lineTo(12.5, 7.5);
    arrow.lineTo(12.5, 14);
    arrow.lineTo(7.5, 14);
    arrow.lineTo(7.5, 7.5);
    arrow.lineTo(4, 7.5);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x00, 0x50, 0x00), 1));
    p.setBrush(QColor(0x10, 0xa0, 0x10));
    p.drawPath(arrow);
    return image;
}

// A red cross over a sheet of paper.
QImage DeletePicture() {
    QImage image = Canvas(20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 1.5, 11, 15));
    p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1));
    for (double y = 4.5; y < 15; y += 2.5) p.drawLine(QPointF(5.5, y), QPointF(12.5, y));
    p.setPen(QPen(QColor(0xc0, 0x00, 0x00), 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(17, 17));
    p.drawLine(QPointF(17, 8), QPointF(8, 17));
    return image;
}

// The application icon: a dark box whose lid is held by a keyhole plate.
QImage AppIcon(int size) {
    QImage image = Canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient body(0, 60, 0, 236);
    body.setColorAt(0, QColor(0x3a, 0x4a, 0x6a));
    body.setColorAt(1, QColor(0x1c, 0x24, 0x38));
    p.setPen(QPen(QColor(0x10, 0x14, 0x20), 6));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(24, 92, 208, 144), 18, 18);
    QLinearGradient lid(0, 24, 0, 100);
    lid.setColorAt(0, QColor(0x5a, 0x6c, 0x94));
    lid.setColorAt(1, QColor(0x34, 0x42, 0x62));
    p.setBrush(lid);
    p.drawRoundedRect(QRectF(16, 40, 224, 64), 18, 18);
    p.setPen(QPen(QColor(0x7a, 0x50, 0x10), 5));
    p.setBrush(QColor(0xe8, 0xb8, 0x40));
    p.drawRoundedRect(QRectF(98, 76, 60, 84), 12, 12);
    QPainterPath hole;
    hole.addEllipse(QPointF(128, 106), 12, 12);
    hole.moveTo(121, 112);
    hole.lineTo(135, 112);
    hole.lineTo(139, 142);
    hole.lineTo(117, 142);
    hole.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x18, 0x08));
    p.drawPath(hole.simplified());
    return image;
}

bool Save(const QImage& image, const QString& path) {
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = Save(LinkCursor(), out + "/linkcursor.png");
    ok = Save(UnhidePicture(), out + "/unhide.png") && ok;
    ok = Save(DeletePicture(), out + "/delete.png") && ok;
    ok = Save(AppIcon(48), out + "/icons/hicolor/48x48/apps/cloakbox.png") && ok;
    ok = Save(AppIcon(256), out + "/icons/hicolor/256x256/apps/cloakbox.png") && ok;
    return ok ? 0 : 1;
}
