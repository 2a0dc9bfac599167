// Draws every icon of the set at 16, 24 and 48 pixels with its name, once per colour set, into
// icons-dark.png and icons-light.png in the given folder: a sheet for looking the set over.
//
//   icon_sheet FOLDER

#include "Icons.h"
#include "Theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

// Lays the icon names out in a fixed grid and paints that grid once per theme. The theme is
// applied and the icon cache emptied before any colour or icon is read, so that each sheet shows a
// single palette. The exit code is 0 when both sheets are written, 1 at the first that cannot be
// saved and 2 for a wrong argument count.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Set before QApplication is constructed, since the platform plugin is chosen there; with
    // "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QList<QString> names = Icons::names();
    constexpr int kColumns = 10, kCellWidth = 128, kCellHeight = 84;
    // Rounds up so that a part-filled last row gets its space: 134 names give (134 + 9) / 10 = 14
    // rows.
    const int rows = int((names.size() + kColumns - 1) / kColumns);

    for (const Theme::Mode mode : {Theme::Dark, Theme::Light}) {
        Theme::apply(app, mode, 100, false);
        Icons::clearCache();
        QImage sheet(kColumns * kCellWidth, rows * kCellHeight,
                     QImage::Format_ARGB32_Premultiplied);
        sheet.fill(Theme::colors().window);
        QPainter painter(&sheet);
        QFont font = painter.font();
        font.setPixelSize(11);
        painter.setFont(font);
        painter.setPen(Theme::colors().textDim);
        for (int i = 0; i < names.size(); ++i) {
            const QPoint cell((i % kColumns) * kCellWidth, (i / kColumns) * kCellHeight);
            const QIcon icon = Icons::get(names[i]);
            // The three sizes stand on one line, 56 pixels down the cell (40 + 16, 32 + 24, 8 +
            // 48), just above the name's band.
            painter.drawPixmap(cell + QPoint(10, 40), icon.pixmap(16, 16));
            painter.drawPixmap(cell + QPoint(34, 32), icon.pixmap(24, 24));
            painter.drawPixmap(cell + QPoint(66, 8), icon.pixmap(48, 48));
            painter.drawText(QRect(cell + QPoint(0, 60), QSize(kCellWidth, 20)), Qt::AlignCenter,
                             names[i]);
        }
        painter.end();
        const QString path = folder.filePath(mode == Theme::Dark
                                                 ? QStringLiteral("icons-dark.png")
                                                 : QStringLiteral("icons-light.png"));
        if (!sheet.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
