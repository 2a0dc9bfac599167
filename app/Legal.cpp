#include "Legal.h"

#include "Icons.h"
#include "Version.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Where users write to; shown at the end of the about box.
constexpr const char* kSupportAddress = "support@marrowbeck.org";

} // namespace

namespace Legal {

QString terms()
{
    return resourceText(QStringLiteral(":/legal/TERMS.md"));
}

QString privacy()
{
    return resourceText(QStringLiteral(":/legal/PRIVACY.md"));
}

QString toHtml(const QString& markdown)
{
    QString html;
    bool inList = false;
    for (const QString& raw : markdown.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const QString escaped = line.toHtmlEscaped();
        if (line.startsWith(QLatin1String("- "))) {
            if (!inList)
                html += QLatin1String("<ul>");
            html += QStringLiteral("<li>%1</li>").arg(escaped.mid(2));
            inList = true;
            continue;
        }
        if (inList) {
            html += QLatin1String("</ul>");
            inList = false;
        }
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("## ")))
            html += QStringLiteral("<h3>%1</h3>").arg(escaped.mid(3));
        else if (line.startsWith(QLatin1String("# ")))
            html += QStringLiteral("<h2>%1</h2>").arg(escaped.mid(2));
        else
            html += QStringLiteral("<p>%1</p>").arg(escaped);
    }
    if (inList)
        html += QLatin1String("</ul>");
    return html;
}

} // namespace Legal

QString appVersionText()
{
    return QString::fromLatin1(kVersionText);
}

LegalDialog::LegalDialog(Mode mode, int tab, QWidget* parent)
    : QDialog(parent)
{
    const bool firstStart = mode == FirstStart;
    setWindowTitle(firstStart ? tr("Welcome to Quillmar") : tr("Terms and Privacy"));
    resize(680, 620);
    auto* layout = new QVBoxLayout(this);
    if (firstStart) {
        auto* intro = new QLabel(tr("<b>Before you start:</b> please read Quillmar's Terms of Use and Privacy Policy. "
                                    "In short: Quillmar is free, your documents never leave your computer, and the "
                                    "only thing it does online is check for updates."));
        intro->setTextFormat(Qt::RichText);
        intro->setWordWrap(true);
        layout->addWidget(intro);
    }
    auto* tabs = new QTabWidget;
    const struct {
        QString title;
        QString text;
    } pages[] = {{tr("Terms of Use"), Legal::terms()}, {tr("Privacy Policy"), Legal::privacy()}};
    for (const auto& page : pages) {
        auto* browser = new QTextBrowser;
        browser->setOpenExternalLinks(false);
        browser->setOpenLinks(false);
        browser->setHtml(Legal::toHtml(page.text));
        tabs->addTab(browser, page.title);
    }
    tabs->setCurrentIndex(tab);
    layout->addWidget(tabs, 1);

    auto* buttons = new QDialogButtonBox;
    if (firstStart) {
        QPushButton* agree = buttons->addButton(tr("I agree"), QDialogButtonBox::AcceptRole);
        agree->setObjectName(QStringLiteral("Primary"));
        agree->setDefault(true);
        buttons->addButton(tr("Quit"), QDialogButtonBox::RejectRole);
    } else {
        buttons->addButton(QDialogButtonBox::Close);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("About Quillmar"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(Icons::appIcon().pixmap(96, 96));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    // The components named are those the program links; the PDF engine is MuPDF behind the
    // program's own PDF library layer.
    auto* text = new QLabel(
        tr("<span style='font-size:18pt; font-weight:600'>Quillmar</span><br>Version %1<br><br><br>"
           "No account, no ads, no tracking.<br>"
           "Quillmar is free software under the GNU AGPL v3 or later.<br><br>"
           "Built with MuPDF (GNU AGPL v3) through Quillmar's own PDF library layer, Qt %2 (GNU LGPL v3),<br>"
           "QPDF (Apache-2.0), OpenSSL (Apache-2.0), HarfBuzz (Old MIT) for font subsets,<br>"
           "and, through MuPDF, FreeType (FTL), OpenJPEG (BSD-2-Clause), jbig2dec (GNU AGPL v3),<br>"
           "MuJS (ISC), Gumbo (Apache-2.0), zlib (zlib license) and libjpeg-turbo (BSD / IJG).<br>"
           "This software is based in part on the work of the Independent JPEG Group.<br>"
           "License texts are in the <i>licenses</i> folder next to the program.<br><br>Support: ")
            .arg(appVersionText(), QString::fromLatin1(qVersion()))
        + QString::fromLatin1(kSupportAddress));
    text->setTextFormat(Qt::RichText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox;
    QPushButton* terms = buttons->addButton(tr("Terms of Use"), QDialogButtonBox::ActionRole);
    QPushButton* privacy = buttons->addButton(tr("Privacy Policy"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    connect(terms, &QPushButton::clicked, this, [this] { LegalDialog(LegalDialog::View, 0, this).exec(); });
    connect(privacy, &QPushButton::clicked, this, [this] { LegalDialog(LegalDialog::View, 1, this).exec(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
