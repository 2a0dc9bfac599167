// The "Sign with certificate" mode: the sign commands and their bar, the page gestures that start a
// signing (a drawn box, a click on an empty signature field), and placing the Fill & Sign
// signature and initials pictures.

#include "MainWindow.h"

#include "AnnotBuilder.h"
#include "DigitalIdDialogs.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FileWrite.h"
#include "FormField.h"
#include "Icons.h"
#include "Platform.h"
#include "Settings.h"
#include "SideRail.h"
#include "SignUi.h"
#include "SignatureMakerDialog.h"

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>

#include <algorithm>
#include <utility>

namespace {

// What the bar holds after its title, in order; an empty id stands for a separator.
constexpr const char* kBarCommands[] = {"tool.select", "tool.hand",     "",           "sign.sign",
                                        "sign.certify", "sign.certifyInvisible", "", "sign.validate",
                                        "sign.panel",   "sign.digitalIds"};

// The largest saved picture a new signature or initials keeps, in pixels of height.
constexpr int kMadePictureHeight = 240;

} // namespace

// Makes the commands and what they do. buildSignBar() and setSignMode() find them by the same ids,
// so an id changed here has to change there too. Signing with a visible box takes two steps: the
// command sets certifyNext and the SignatureBox tool, and the handler in connectSign() signs once
// the box is drawn.
void MainWindow::registerSignActions()
{
    // Every sign command but the digital-ID manager needs a document.
    auto command = [this](const char* id, const QString& text, const QString& tip, bool needsDocument) {
        QAction* action = addCommand(QLatin1String(id), text, {});
        // Without a tip of its own, a QAction shows one made from its text.
        if (!tip.isEmpty())
            action->setToolTip(tip);
        if (needsDocument)
            documentCommands.append(action);
        return action;
    };
    QAction* mode = command("sign.toolbar", tr("Sign with certificate"), QString(), true);
    mode->setCheckable(true);
    // The bar's state decides, not the action's check mark, which the click has already flipped.
    // isHidden() tells whether the bar itself was hidden, whereas isVisible() would also be false
    // while the window isn't shown.
    connect(mode, &QAction::triggered, this, [this] { setSignMode(signBar && signBar->isHidden()); });

    connect(command("sign.sign", tr("Digitally sign"), tr("Sign with a digital ID in a box you draw"), true),
            &QAction::triggered, this, [this] {
                // Cleared here because the flag outlasts a certify command whose box was never
                // drawn; the next plain signature would otherwise certify.
                certifyNext = false;
                setToolForAll(DocumentView::SignatureBox);
                say(tr("Drag a box where the signature goes (or click an empty signature field)."), 5000);
            });
    connect(command("sign.certify", tr("Certify (visible signature)"),
                    tr("Certify the document as its author and choose which changes stay allowed"), true),
            &QAction::triggered, this, [this] {
                certifyNext = true;
                setToolForAll(DocumentView::SignatureBox);
                say(tr("Drag a box where the certification signature goes."), 5000);
            });
    connect(command("sign.certifyInvisible", tr("Certify (invisible signature)"), QString(), true),
            &QAction::triggered, this, [this] {
                // There is no box to wait for, so signing starts at once, with page 0, an empty
                // rectangle and no field name.
                if (DocumentTab* tab = currentTab())
                    countRefusal(signDocument(tab, 0, QRectF(), QString(), true));
            });
    connect(command("sign.validate", tr("Validate all signatures"), QString(), true), &QAction::triggered, this,
            [this] {
                refreshSignatures(currentTab(), true);
                showRailPanel(SideRail::Signatures);
            });
    connect(command("sign.digitalIds", tr("Digital IDs…"), QString(), false), &QAction::triggered, this, [this] {
        DigitalIdsDialog dialog(this);
        dialog.exec();
    });
    connect(command("sign.panel", tr("Signatures panel"), QString(), true), &QAction::triggered, this,
            [this] { showRailPanel(SideRail::Signatures); });

    connect(command("fill.changeSignature", tr("Change saved signature and initials…"), QString(), false),
            &QAction::triggered, this, [this] {
                // Test mode goes on without the question, as nobody is there to answer it.
                if (!Platform::testMode()) {
                    QMessageBox box(QMessageBox::Question, tr("Fill & Sign"),
                                    tr("Forget your saved signature and initials? The next time you add one, you "
                                       "make it again."),
                                    QMessageBox::Yes | QMessageBox::No, this);
                    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
                    if (box.exec() != QMessageBox::Yes)
                        return;
                }
                // A picture that was never made is simply not there.
                QFile::remove(SignUi::savedSignaturePath(false));
                // True stands for the initials, false for the signature. With the file gone,
                // placeFillSignature() reads no picture and opens the maker again.
                QFile::remove(SignUi::savedSignaturePath(true));
                say(tr("Saved signature and initials removed."), 2500);
            });
}

// Fills the bar from kBarCommands by looking up each id, so the commands must be registered first:
// an id that isn't found is left out without a message.
void MainWindow::buildSignBar()
{
    signBar = new QToolBar(tr("Sign with certificate"));
    signBar->setObjectName(QStringLiteral("SignBar"));
    signBar->setMovable(false);
    signBar->setIconSize(QSize(20, 20));
    signBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* title = new QLabel(tr("<b>Sign with certificate</b>"));
    title->setContentsMargins(8, 0, 10, 0);
    signBar->addWidget(title);
    for (const char* id : kBarCommands) {
        // The first character of an empty id is its closing zero, which marks a separator.
        if (!*id)
            signBar->addSeparator();
        else if (QAction* action = commandById(QLatin1String(id)))
            signBar->addAction(action);
    }
    // An empty widget that takes all spare width, which pushes Close to the far end of the bar.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    signBar->addWidget(spacer);
    QAction* close = signBar->addAction(Icons::get(QStringLiteral("close")), tr("Close"));
    close->setToolTip(tr("Close Sign with certificate"));
    connect(close, &QAction::triggered, this, [this] { setSignMode(false); });
    placeModeBar(signBar, close);
}

// Shows or hides the bar and keeps the toggle command's check mark in step with it. Does nothing
// until buildSignBar() has run.
void MainWindow::setSignMode(bool on)
{
    if (!signBar)
        return;
    // Permission is asked only when the bar would really open; closing it, or opening it again
    // while it shows, needs none. The click has already checked the toggle, so a refusal has to
    // uncheck it.
    if (on && signBar->isHidden() && !toolPermitted(QStringLiteral("sign"))) {
        if (QAction* toggle = commandById(QStringLiteral("sign.toolbar")))
            toggle->setChecked(false);
        return;
    }
    if (on)
        leaveOtherModes(signBar);
    signBar->setVisible(on);
    // setChecked() doesn't emit triggered(), the signal the toggle is connected to, so this
    // doesn't call setSignMode() again.
    if (QAction* toggle = commandById(QStringLiteral("sign.toolbar")))
        toggle->setChecked(on);
    // A box tool left on would let a later drag start a signing with the bar closed. Other tools
    // stay as they are.
    if (!on && currentTool == DocumentView::SignatureBox)
        setToolForAll(DocumentView::Select);
}

// Connects one view's gestures to signing and to placing pictures. The window is the context of
// these connections, so the guard tells the handlers whether the view still exists.
void MainWindow::connectSign(DocumentView* view)
{
    const QPointer<DocumentView> guard(view);
    // The signal carries the tool that drew the rectangle, and rectangles of other tools are
    // passed over here.
    connect(view, &DocumentView::rectMarked, this, [this, guard](DocumentView::Tool tool, int page, QRectF rect) {
        if (!guard || tool != DocumentView::SignatureBox)
            return;
        // One box, one signing: the tool goes back before the sign dialog shows.
        setToolForAll(DocumentView::Select);
        if (DocumentTab* tab = currentTab())
            signDocument(tab, page, rect, QString(), certifyNext);
    });
    // The click brings only a page and a widget index, so the field's name and rectangle are
    // looked up in the engine's list for that page. An index not found there does nothing.
    connect(view, &DocumentView::signatureFieldClicked, this, [this, guard](int page, int index) {
        DocumentTab* tab = currentTab();
        if (!guard || !tab)
            return;
        const QList<FormField> widgets = engine->formFields(tab->doc.id, page);
        const auto widget = std::find_if(widgets.begin(), widgets.end(),
                                         [index](const FormField& field) { return field.widget == index; });
        if (widget == widgets.end())
            return;
        // Statuses are matched by field name. A field with a status other than NotSigned shows its
        // result in the panel and the message, and no new signing starts.
        for (const SignUi::Status& status : signatureStatuses(tab)) {
            if (status.info.field == widget->name && status.level != SignUi::NotSigned) {
                showRailPanel(SideRail::Signatures);
                say(tr("%1: %2").arg(SignUi::levelText(SignUi::Level(status.level)), status.summary), 6000);
                return;
            }
        }
        // An empty field is always signed, never certified.
        signDocument(tab, page, widget->rect, widget->name, false);
    });
    connect(view, &DocumentView::pointMarked, this,
            [this, guard](DocumentView::Tool tool, int page, QPointF at, double) {
                if (!guard || (tool != DocumentView::FillSignature && tool != DocumentView::FillInitials))
                    return;
                if (DocumentTab* tab = currentTab())
                    placeFillSignature(tab, page, at, tool == DocumentView::FillInitials);
            });
}

// Places the saved signature or initials at the point, having them made first if none can be read.
// Cancelling the maker, or a result without a picture, places nothing.
void MainWindow::placeFillSignature(DocumentTab* tab, int page, QPointF at, bool initials)
{
    if (!tab)
        return;
    // Checked before the maker opens, so nobody draws a signature that can't be placed.
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
        return;
    }
    const QString path = SignUi::savedSignaturePath(initials);
    QImage picture = AnnotBuilder::readPicture(path);
    if (picture.isNull()) {
        SignatureMakerDialog maker(initials, this);
        if (Platform::testMode()) {
            // The test answer has two parts, "a|b" giving "a" and "b"; a missing part reads as
            // empty. The exchange clears it, so one answer serves one placing.
            const QStringList answer = std::exchange(testNextMaker, QString()).split(QLatin1Char('|'));
            maker.setForTest(answer.value(0), answer.value(1));
        } else if (maker.exec() != QDialog::Accepted) {
            return;
        }
        picture = maker.result();
        if (picture.isNull())
            return;
        // The width follows in proportion: 1200 x 480 pixels become 600 x 240. Lower pictures are
        // not enlarged.
        if (picture.height() > kMadePictureHeight)
            picture = picture.scaledToHeight(kMadePictureHeight, Qt::SmoothTransformation);
        // A picture that can't be kept is made again next time; the person is told why.
        if (maker.keep()) {
            QByteArray png;
            QBuffer buffer(&png);
            // The PNG is made in memory first, so a failed encoding never reaches the file. An
            // empty text means it was kept; any other is the reason it wasn't. Either way the
            // picture is still placed below.
            const QString failure = buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG")
                                        ? FileWrite::writeFile(path, png)
                                        : tr("The picture couldn't be made into a PNG file.");
            if (!failure.isEmpty())
                say(tr("The %1 couldn't be kept for next time: %2").arg(initials ? tr("initials") : tr("signature"), failure),
                    8000);
        }
    }
    // The picture's size follows the Fill & Sign text size: a text size of 10 passes 28.
    const double size = readSetting(Settings::kFillTextSize).toDouble();
    // Initials take their author from the FillSignature style as well.
    const QString author = markStyle(DocumentView::FillSignature).author;
    addMarks(tab, {AnnotBuilder::fillSignature(page, at, picture, size * 2.8, initials, author)},
             initials ? tr("Add initials") : tr("Add signature"));
}
