#pragma once

#include "SignUi.h"
#include "WinCrypto.h"
#include "MainWindow.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <memory>

// A signing-dialog test: a settings store of its own, no digital IDs and no saved Fill & Sign
// pictures to start with.
class SignTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QDir(WinCrypto::idsFolder()).removeRecursively();
        QFile::remove(SignUi::savedSignaturePath(false));
        QFile::remove(SignUi::savedSignaturePath(true));
    }

    // A new self-signed ID; its id.
    static QString makeId(const QString& name, const QString& email = QString(),
                          const QString& password = QStringLiteral("secret pw"))
    {
        QString id;
        QString error;
        EXPECT_TRUE(WinCrypto::createSelfSigned(name, QString(), email, password, &id, &error)) << error.toStdString();
        return id;
    }
};

// Closes every modal dialog that shows while it lives and remembers their titles, so that a step
// that should ask nothing fails instead of hanging. A dialog run by exec() blocks the step until
// the watch has closed it, so the titles are complete when the step returns.
class ModalWatch {
public:
    ModalWatch()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                titles << modal->windowTitle();
                modal->close();
            }
        });
        m_poll.start(10);
    }
    QStringList titles;

private:
    QTimer m_poll;
};

// The bounding box of the pixels with any alpha; empty for a blank image.
inline QRect inkBounds(const QImage& image)
{
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    QRect bounds;
    for (int y = 0; y < straight.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            if (qAlpha(row[x]) > 0)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}
