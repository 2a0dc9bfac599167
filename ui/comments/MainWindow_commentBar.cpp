// The Comment bar: the comment tools, the stamp menu with its custom stamps, the colour, line-width
// and opacity choosers, turning the comment mode on and off, and the style every new mark takes.

#include "MainWindow.h"

#include "AnnotBuilder.h"
#include "DocumentView.h"
#include "Icons.h"
#include "Platform.h"
#include "QuickBar.h"
#include "Settings.h"
#include "SideRail.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

// Confirms its dialog on Ctrl+Return (or Ctrl+Enter) from whichever of the dialog's widgets has the
// focus, before a text box would take the key as a new line. It watches the application's events
// for as long as the dialog lives.
class ConfirmKeys : public QObject {
public:
    explicit ConfirmKeys(QDialog* dialog)
        : QObject(dialog)
        , m_dialog(dialog)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && widget
            && (widget == m_dialog || m_dialog->isAncestorOf(widget))) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
                event->accept();
                if (event->type() == QEvent::KeyPress)
                    m_dialog->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* m_dialog;
};

const QColor kDefaultMarkColor(217, 48, 37);

// The palette of the colour menu, in menu order.
const struct {
    const char* name;
    int r, g, b;
} kPalette[] = {
    {"Yellow", 255, 224, 61}, {"Green", 30, 142, 74},    {"Leaf", 47, 168, 107}, {"Blue", 43, 95, 168},
    {"Light blue", 108, 196, 240}, {"Red", 217, 48, 37}, {"Pink", 240, 124, 184}, {"Orange", 243, 140, 30},
    {"Purple", 126, 87, 194}, {"Black", 32, 32, 32},
};

// The colour each comment tool starts with; the others take kDefaultMarkColor.
QHash<int, QColor> defaultToolColors()
{
    QHash<int, QColor> colors;
    colors.insert(DocumentView::Note, QColor(255, 211, 61));
    colors.insert(DocumentView::Highlight, QColor(255, 224, 61));
    colors.insert(DocumentView::Underline, QColor(30, 142, 74));
    colors.insert(DocumentView::StrikeOut, QColor(217, 48, 37));
    colors.insert(DocumentView::InsertText, QColor(43, 95, 168));
    colors.insert(DocumentView::ReplaceText, QColor(43, 95, 168));
    for (int tool = DocumentView::TextBox; tool <= DocumentView::Cloud; ++tool)
        colors.insert(tool, QColor(217, 48, 37));
    colors.insert(DocumentView::Pencil, QColor(43, 95, 168));
    colors.insert(DocumentView::AttachFile, QColor(43, 95, 168));
    return colors;
}

// The comment tools the bar carries, in bar order; -1 stands for a separator.
constexpr int kBarTools[] = {
    DocumentView::Select, DocumentView::Hand, -1,
    DocumentView::Note, DocumentView::Highlight, DocumentView::Underline, DocumentView::StrikeOut,
    DocumentView::InsertText, DocumentView::ReplaceText, DocumentView::TextBox, DocumentView::Callout, -1,
    DocumentView::Rectangle, DocumentView::Oval, DocumentView::Line, DocumentView::Arrow, DocumentView::Polygon,
    DocumentView::Cloud, DocumentView::Pencil, DocumentView::Eraser, -1,
    DocumentView::Stamp, DocumentView::AttachFile,
};

bool isCommentTool(int tool)
{
    return tool >= DocumentView::Note && tool <= DocumentView::AttachFile;
}

// The custom stamp of a picture file.
StampDef customStamp(const QString& path)
{
    return StampDef{QStringLiteral("custom:") + path, QFileInfo(path).completeBaseName(), QColor(), false, path};
}

} // namespace

void MainWindow::prepareCommenting()
{
    toolColors = defaultToolColors();
    currentStamp = AnnotBuilder::builtInStamps().constFirst();
    // The quick bar floats over the document area, hidden until a selection ends.
    quickBar = new QuickBar(tabs);
    connect(quickBar, &QuickBar::chosen, this, &MainWindow::quickAction);
}

void MainWindow::buildCommentBar()
{
    commentBar = new QToolBar(tr("Comment"));
    commentBar->setObjectName(QStringLiteral("CommentBar"));
    commentBar->setMovable(false);
    commentBar->setIconSize(QSize(20, 20));
    auto* title = new QLabel(tr("<b>Comment</b>"));
    title->setContentsMargins(8, 0, 10, 0);
    commentBar->addWidget(title);

    stampMenu = new QMenu(this);
    for (int tool : kBarTools) {
        if (tool < 0) {
            commentBar->addSeparator();
            continue;
        }
        QAction* command = commandById(toolCommandIds.value(tool));
        if (!command)
            continue;
        if (tool == DocumentView::Stamp) {
            auto* stampButton = new QToolButton;
            stampButton->setDefaultAction(command);
            stampButton->setMenu(stampMenu);
            stampButton->setPopupMode(QToolButton::MenuButtonPopup);
            stampButton->setObjectName(QStringLiteral("StampButton"));
            commentBar->addWidget(stampButton);
        } else {
            commentBar->addAction(command);
        }
    }
    rebuildStampMenu();

    commentBar->addSeparator();
    colorButton = new QToolButton;
    colorButton->setObjectName(QStringLiteral("CommentColor"));
    colorButton->setToolTip(tr("Color of the current tool"));
    colorButton->setPopupMode(QToolButton::InstantPopup);
    // A bar built after a comment tool was chosen shows that tool's colour.
    colorButton->setIcon(swatchIcon(toolColors.value(currentTool, kDefaultMarkColor)));
    auto* colors = new QMenu(colorButton);
    for (const auto& entry : kPalette) {
        const QColor color(entry.r, entry.g, entry.b);
        connect(colors->addAction(swatchIcon(color), tr(entry.name)), &QAction::triggered, this, [this, color] {
            toolColors.insert(currentTool, color);
            colorButton->setIcon(swatchIcon(color));
            for (DocumentView* view : allViews()) {
                view->setMarkColor(color);
                view->viewport()->update();
            }
        });
    }
    colors->addSeparator();
    connect(colors->addAction(tr("Other color…")), &QAction::triggered, this, [this] {
        const QColor color = QColorDialog::getColor(toolColors.value(currentTool, QColor(255, 0, 0)), this, QString());
        if (!color.isValid())
            return;
        toolColors.insert(currentTool, color);
        colorButton->setIcon(swatchIcon(color));
    });
    colorButton->setMenu(colors);
    commentBar->addWidget(colorButton);

    auto* widths = new QComboBox;
    widths->setObjectName(QStringLiteral("CommentWidth"));
    widths->setToolTip(tr("Line width"));
    for (double width : {0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0})
        widths->addItem(tr("%1 pt").arg(QString::number(width)), width);
    widths->setCurrentIndex(2);
    connect(widths, &QComboBox::currentIndexChanged, this,
            [this, widths](int index) { markWidth = widths->itemData(index).toDouble(); });
    commentBar->addWidget(widths);

    auto* opacities = new QComboBox;
    opacities->setObjectName(QStringLiteral("CommentOpacity"));
    opacities->setToolTip(tr("Opacity of new comments"));
    for (int percent : {100, 75, 50, 25})
        opacities->addItem(tr("%1%").arg(percent), percent / 100.0);
    opacities->setCurrentIndex(0);
    connect(opacities, &QComboBox::currentIndexChanged, this,
            [this, opacities](int index) { markOpacity = opacities->itemData(index).toDouble(); });
    commentBar->addWidget(opacities);

    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    commentBar->addWidget(spacer);
    QAction* close = commentBar->addAction(Icons::get(QStringLiteral("close")), tr("Close"));
    close->setToolTip(tr("Close the comment tools"));
    connect(close, &QAction::triggered, this, [this] { setCommentMode(false); });
    placeModeBar(commentBar, close);
}

void MainWindow::rebuildStampMenu()
{
    if (!stampMenu)
        return;
    stampMenu->clear();
    const auto addStamps = [this](QMenu* menu, const QList<StampDef>& stamps) {
        for (const StampDef& stamp : stamps)
            connect(menu->addAction(stamp.text), &QAction::triggered, this, [this, stamp] { chooseStamp(stamp); });
    };
    addStamps(stampMenu->addMenu(tr("Standard business")), AnnotBuilder::builtInStamps());
    addStamps(stampMenu->addMenu(tr("Dynamic (name, date and time)")), AnnotBuilder::dynamicStamps());
    QMenu* custom = stampMenu->addMenu(tr("Custom"));
    const QStringList paths = readSetting(Settings::kCustomStamps).toStringList();
    for (const QString& path : paths) {
        const StampDef stamp = customStamp(path);
        // A picture that has gone keeps its entry, with an empty icon.
        const QImage picture = AnnotBuilder::readPicture(path);
        const QIcon icon = picture.isNull() ? QIcon()
                                            : QIcon(QPixmap::fromImage(picture.scaled(
                                                  32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        connect(custom->addAction(icon, stamp.text), &QAction::triggered, this, [this, stamp] { chooseStamp(stamp); });
    }
    if (paths.isEmpty())
        custom->addAction(tr("(none yet)"))->setEnabled(false);
    stampMenu->addSeparator();
    connect(stampMenu->addAction(tr("Create custom stamp from a picture…")), &QAction::triggered, this,
            &MainWindow::createCustomStamp);
}

void MainWindow::createCustomStamp()
{
    if (!toolPermitted(QStringLiteral("stamp")))
        return;
    const QString path = askPicturePath(tr("Picture for the stamp"), tr("Pictures (*.png *.jpg *.jpeg *.bmp)"));
    if (path.isEmpty())
        return;
    if (AnnotBuilder::readPicture(path).isNull()) {
        say(tr("Couldn't read %1.").arg(QFileInfo(path).fileName()), 2500);
        return;
    }
    QStringList paths = readSetting(Settings::kCustomStamps).toStringList();
    paths.removeAll(path);
    paths.prepend(path);
    writeSetting(Settings::kCustomStamps, paths);
    rebuildStampMenu();
    chooseStamp(customStamp(path));
}

void MainWindow::chooseStamp(const StampDef& stamp)
{
    if (!toolPermitted(QStringLiteral("stamp")))
        return;
    currentStamp = stamp;
    setCommentMode(true);
    setToolForAll(DocumentView::Stamp);
    say(tr("Stamp: %1. Click on the page to place it.").arg(stamp.text), 2500);
}

void MainWindow::setCommentMode(bool on)
{
    if (!commentBar)
        return;
    // A restricted document refuses commenting: the bar stays hidden and its toggle unchecked.
    if (on && commentBar->isHidden() && !toolPermitted(QStringLiteral("comment"))) {
        if (QAction* toggle = commandById(QStringLiteral("comment.toolbar")))
            toggle->setChecked(false);
        return;
    }
    if (on) {
        leaveOtherModes(commentBar);
        const bool entering = commentBar->isHidden();
        commentBar->show();
        if (currentTab() && rightRail && rightRail->hasPlace(SideRail::Comments)) {
            if (entering)
                commentModeOpenedPane = rightRail->currentPanel() != SideRail::Comments;
            showRailPanel(SideRail::Comments);
        }
    } else {
        commentBar->hide();
        // The pane the mode opened goes with it; one the user had open, or has switched to another
        // since, stays as it is.
        if (std::exchange(commentModeOpenedPane, false) && rightRail
            && rightRail->currentPanel() == SideRail::Comments)
            showRailPanel(-1);
    }
    if (QAction* toggle = commandById(QStringLiteral("comment.toolbar")))
        toggle->setChecked(on);
    if (!on && isCommentTool(currentTool))
        setToolForAll(DocumentView::Select);
}

void MainWindow::commentToolChanged(int tool)
{
    const QColor color = toolColors.value(tool, kDefaultMarkColor);
    if (colorButton)
        colorButton->setIcon(swatchIcon(color));
    for (DocumentView* view : allViews())
        view->setMarkColor(color);
    // Its selection is gone with the tool it was made with, even when the tool stays.
    if (quickBar)
        quickBar->hide();
    if (isCommentTool(tool) && commentBar && commentBar->isHidden())
        setCommentMode(true);
}

MarkStyle MainWindow::markStyle(int tool) const
{
    MarkStyle style;
    style.color = toolColors.value(tool, kDefaultMarkColor);
    style.color.setAlphaF(float(std::clamp(markOpacity, 0.05, 1.0)));
    style.width = markWidth;
    style.fontSize = 12;
    style.author = readSetting(Settings::kAuthor).toString();
    // Linux desktops rarely set USERNAME; the login name stands in.
    for (const char* variable : {"USERNAME", "USER", "LOGNAME"}) {
        if (!style.author.isEmpty())
            break;
        style.author = qEnvironmentVariable(variable);
    }
    return style;
}

QString MainWindow::askText(const QString& title, const QString& label, const QString& text, bool* ok)
{
    if (Platform::testMode()) {
        if (ok)
            *ok = true;
        const QString answer = std::exchange(testNextText, QString());
        return answer.isEmpty() ? text : answer;
    }
    // A note of several lines: Return starts a new line, Tab moves on to the buttons, and
    // Ctrl+Return (like the OK button, the default one) confirms.
    QInputDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setTextValue(text);
    // The dialog makes its text box when it is first measured.
    static_cast<void>(dialog.minimumSizeHint());
    if (auto* editor = dialog.findChild<QPlainTextEdit*>())
        editor->setTabChangesFocus(true);
    // Every part of the dialog answers Ctrl+Return: a shortcut would wait for the window to be the
    // active one.
    qApp->installEventFilter(new ConfirmKeys(&dialog));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    return accepted ? dialog.textValue() : QString();
}

QString MainWindow::askPicturePath(const QString& title, const QString& filter)
{
    if (Platform::testMode()) {
        if (!testPendingPaths.isEmpty())
            return testPendingPaths.takeFirst();
        return std::exchange(testNextPath, QString());
    }
    return QFileDialog::getOpenFileName(
        this, title, QString(),
        filter.isEmpty() ? tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff *.webp);;All files (*)") : filter);
}

QIcon MainWindow::swatchIcon(const QColor& color)
{
    QPixmap swatch(16, 16);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    painter.end();
    return QIcon(swatch);
}
