// The "Protect" family of script steps: document security, redaction marks and their application,
// and removing hidden information, through the same window functions the Protect and Redact bars
// use. Fields are split at "|" with empty ones kept; a missing field takes its default, a present
// empty one counts as given (an empty number is 0, an empty flag false, an empty colour none).
// Numbers read as QString::toInt / toDouble (0 when unreadable); a flag is on only when exactly
// "1". Verbs marked [tab] need a current document tab and are left to the other handlers without
// one.
//
//   protect.password:OPEN|PERMS|PRINT|CHANGES|COPY|ACCESS|METADATA   [tab]
//       password security; PRINT defaults to 2, CHANGES to 4, the three flags to on.
//   protect.certificate:SOURCE;SOURCE…|PRINT|CHANGES|COPY           [tab]
//       certificate security; "myid" is every digital ID kept as a file (full rights), anything
//       else a certificate file whose certificates get the rights of the fields. RECIPIENTS<<n>>.
//   protect.remove          the Remove security command
//   protect.remove:PASSWORD security removed with that permissions password          [tab]
//   protect.info            SECURITY<<encrypted=…|cert=…|…|perms=HEX>>                [tab]
//   protect.unlock          the Enter permissions password command
//   protectshot:KIND|PATH   a shot of the "password", "certificate" or "redact" dialog
//   protect.properties      the Security properties command
//   trytool:NAME            ALLOWED<<NAME=1|0>>, whether the permission gate lets the tool run
//   securitybar             SECURITYBAR<<text>> of the current tab                    [tab]
//   redact.look:FILL|TEXT|TEXTCOLOR|SIZE|REPEAT
//       the look of later marks ("none" or empty FILL for no fill); not stored in the settings.
//   redact.box:PAGE|X,Y,W,H one mark, 0-based page, top-left page points; fails with the edit [tab]
//   redact.pages:LIST       whole pages, 1-based, as the Redact pages command takes them [tab]
//   redact.find:MODE|ITEMS|MATCHCASE|WHOLEWORDS
//       "patterns" with ITEMS among phone,email,ssn,card,date; any other MODE searches the ";"
//       terms. Every hit is marked. FOUND<<count|p1:text;p3:text>>                   [tab]
//   sanitize.survey         SURVEY<<line; line>>                                      [tab]
//   redact.marks            MARKS<<n>>, the Redact annotations on every page          [tab]
//   redact.apply            the Apply command of the Redact bar
//   sanitize:all, sanitize:WORD,WORD…
//       removes hidden information: metadata, attachments, bookmarks, comments, fields,
//       hiddentext, layers, links, deleted, thumbs; nothing behind the colon removes none [tab]

#include "MainWindow.h"

#include "CertificateSecurityDialog.h"
#include "DocumentTab.h"
#include "MacTestShot.h"
#include "Markers.h"
#include "PasswordSecurityDialog.h"
#include "RedactPageList.h"
#include "RedactPropertiesDialog.h"
#include "RedactSearch.h"
#include "TestDriver.h"
#include "WinCrypto.h"

#include <QApplication>

#include <iterator>
#include <optional>

namespace {

// --- The verbs of the scripted protect and redact runs -----------------------------------------

// Field i as a number, a flag or a text; `fallback` when the field is missing.
int numberField(const QStringList& f, int i, int fallback)
{
    return i < f.size() ? f[i].toInt() : fallback;
}

bool flagField(const QStringList& f, int i, bool fallback)
{
    return i < f.size() ? f[i] == QLatin1String("1") : fallback;
}

QString textField(const QStringList& f, int i, const QString& fallback)
{
    return i < f.size() ? f[i] : fallback;
}

QString bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

bool protectPassword(MainWindow& w, DocumentTab* tab, const QStringList& f)
{
    Security::PasswordOptions options;
    options.openPassword = textField(f, 0, {}).toUtf8();
    options.permissionsPassword = textField(f, 1, {}).toUtf8();
    options.permissions.print = numberField(f, 2, 2);
    options.permissions.changes = numberField(f, 3, 4);
    options.permissions.copy = flagField(f, 4, true);
    options.permissions.accessibility = flagField(f, 5, true);
    options.encryptMetadata = flagField(f, 6, true);
    PdfEngine* e = w.engine;
    const int doc = tab->doc.id;
    w.securityEdit(tab, MainWindow::tr("Password security applied"),
                   [e, doc, options] { return e->applyPasswordSecurity(doc, options); });
    return true;
}

bool protectCertificate(MainWindow& w, DocumentTab* tab, const QStringList& f)
{
    Security::Permissions given;
    given.print = numberField(f, 1, 2);
    given.changes = numberField(f, 2, 4);
    given.copy = flagField(f, 3, true);
    QList<Security::Recipient> recipients;
    auto add = [&recipients](const QByteArray& certificate, Security::Permissions permissions) {
        permissions.accessibility = true;
        recipients << Security::Recipient{certificate, permissions, WinCrypto::describeCertificate(certificate).name};
    };
    for (const QString& source : textField(f, 0, {}).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (source == QLatin1String("myid")) {
            for (const WinCrypto::DigitalId& id : WinCrypto::digitalIds()) {
                if (id.id.startsWith(QLatin1String("file:")))
                    add(WinCrypto::certificateOfId(id.id), Security::Permissions());
            }
            continue;
        }
        QString ignored;
        for (const QByteArray& certificate : WinCrypto::certificatesInFile(source, &ignored))
            add(certificate, given);
    }
    Markers::write("RECIPIENTS", {QString::number(recipients.size())});
    PdfEngine* e = w.engine;
    const int doc = tab->doc.id;
    w.securityEdit(tab, MainWindow::tr("Certificate security applied"),
                   [e, doc, recipients] { return e->applyCertificateSecurity(doc, recipients); });
    return true;
}

void protectInfo(MainWindow& w, DocumentTab* tab)
{
    const Security::Info info = w.engine->securityInfo(tab->doc.id);
    const unsigned perms = w.engine->effectivePermissions(tab->doc.id);
    const Security::Permissions& p = info.permissions;
    Markers::write("SECURITY",
                   {QStringLiteral("encrypted=%1|cert=%2|method=%3|owner=%4|open=%5|print=%6|changes=%7|copy=%8|"
                                   "access=%9|recipients=%10|perms=%11")
                        .arg(bit(info.encrypted), bit(info.certificate), info.method, bit(info.ownerAccess),
                             bit(info.openPasswordRequired), QString::number(p.print), QString::number(p.changes),
                             bit(p.copy), bit(p.accessibility))
                        .arg(info.recipientCount)
                        .arg(perms, 0, 16)});
}

bool protectShot(MainWindow& w, const QStringList& f)
{
    const QString kind = textField(f, 0, {});
    QWidget* dialog = nullptr;
    if (kind == QLatin1String("password"))
        dialog = new PasswordSecurityDialog(&w);
    else if (kind == QLatin1String("certificate"))
        dialog = new CertificateSecurityDialog(&w);
    else if (kind == QLatin1String("redact"))
        dialog = new RedactPropertiesDialog(RedactPropertiesDialog::saved(), &w);
    if (!dialog)
        return false;
    dialog->show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents);
    MacTestShot::save(dialog, textField(f, 1, {}));
    delete dialog;
    return true;
}

void redactLookStep(MainWindow& w, const QStringList& f)
{
    Redactor::Look look;
    const QString fill = textField(f, 0, {});
    look.fill = fill == QLatin1String("none") ? QColor() : QColor::fromString(fill);
    look.overlayText = textField(f, 1, {});
    look.textColor = QColor::fromString(textField(f, 2, QStringLiteral("#ffffff")));
    look.fontSize = textField(f, 3, QStringLiteral("0")).toDouble();
    look.repeat = flagField(f, 4, false);
    w.currentRedactLook = look;
    w.redactLookLoaded = true;
}

bool redactBox(MainWindow& w, DocumentTab* tab, const QStringList& f)
{
    const QStringList n = textField(f, 1, {}).split(QLatin1Char(','));
    auto at = [&n](int i) { return i < n.size() ? n[i].toDouble() : 0.0; };
    Redactor::Mark mark;
    mark.page = textField(f, 0, {}).toInt();
    mark.rects = {QRectF(at(0), at(1), at(2), at(3))};
    return w.addRedaction(tab, {mark}, MainWindow::tr("Marked for redaction"));
}

void redactFind(MainWindow& w, DocumentTab* tab, const QStringList& f)
{
    static const char* const kPatterns[] = {"phone", "email", "ssn", "card", "date"};
    RedactSearch::Query query;
    const QString items = textField(f, 1, {});
    if (textField(f, 0, {}) == QLatin1String("patterns")) {
        for (const QString& name : items.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            for (int id = 0; id < int(std::size(kPatterns)); ++id) {
                if (name == QLatin1String(kPatterns[id]))
                    query.patterns << id;
            }
        }
    } else {
        query.terms = items.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    query.matchCase = flagField(f, 2, false);
    query.wholeWords = flagField(f, 3, false);
    QStringList searched = query.terms;
    QList<RedactSearch::Hit> hits;
    QStringList printed;
    const int pages = int(tab->doc.pageSizes.size());
    for (int page = 0; page < pages; ++page) {
        const PageTextPtr text = w.engine->pageText(tab->doc.id, page);
        if (!text)
            continue;
        for (const RedactSearch::Hit& hit : RedactSearch::search(*text, page, query)) {
            hits << hit;
            printed << QStringLiteral("p%1:%2").arg(page + 1).arg(hit.text);
            if (!searched.contains(hit.text))
                searched << hit.text;
        }
    }
    Markers::write("FOUND", {QString::number(hits.size()), printed.join(QLatin1Char(';'))});
    w.markHits(tab, hits, searched);
}

int redactMarkCount(MainWindow& w, DocumentTab* tab)
{
    constexpr int kRedactSubtype = 28;
    int count = 0;
    const int pages = int(tab->doc.pageSizes.size());
    for (int page = 0; page < pages; ++page) {
        for (const AnnotInfo& annot : w.engine->annotations(tab->doc.id, page))
            count += annot.subtype == kRedactSubtype ? 1 : 0;
    }
    return count;
}

Redactor::SanitizeOptions sanitizeChoice(const QString& argument)
{
    Redactor::SanitizeOptions options;
    if (argument == QLatin1String("all"))
        return options;
    const QStringList words = argument.split(QLatin1Char(','), Qt::SkipEmptyParts);
    auto has = [&words](const char* word) { return words.contains(QLatin1String(word)); };
    options.metadata = has("metadata");
    options.attachedFiles = has("attachments");
    options.bookmarks = has("bookmarks");
    options.comments = has("comments");
    options.formFields = has("fields");
    options.hiddenText = has("hiddentext");
    options.hiddenLayers = has("layers");
    options.linksActionsJavaScript = has("links");
    options.croppedContentAndEarlierVersions = has("deleted");
    options.thumbnailsAndPrivateData = has("thumbs");
    return options;
}

// The verbs above, in the order they are tried; nullopt when the step is none of them or needs
// a tab the window does not have.
std::optional<bool> protectVerb(MainWindow& w, const QString& step)
{
    auto argument = [&step](const char* verb) -> std::optional<QString> {
        const QLatin1String prefix(verb);
        if (!step.startsWith(prefix))
            return std::nullopt;
        return step.mid(prefix.size());
    };
    auto is = [&step](const char* verb) { return step == QLatin1String(verb); };
    DocumentTab* tab = w.currentTab();
    using TestDriver::fields;
    if (auto a = argument("protect.password:"))
        return tab ? std::optional(protectPassword(w, tab, fields(*a))) : std::nullopt;
    if (auto a = argument("protect.certificate:"))
        return tab ? std::optional(protectCertificate(w, tab, fields(*a))) : std::nullopt;
    if (is("protect.remove")) {
        w.removeSecurityUi();
        return true;
    }
    if (auto a = argument("protect.remove:")) {
        if (!tab)
            return std::nullopt;
        PdfEngine* e = w.engine;
        const int doc = tab->doc.id;
        const QByteArray password = a->toUtf8();
        w.securityEdit(tab, MainWindow::tr("Security removed"),
                       [e, doc, password] { return e->removeSecurity(doc, password); });
        return true;
    }
    if (is("protect.info")) {
        if (!tab)
            return std::nullopt;
        protectInfo(w, tab);
        return true;
    }
    if (is("protect.unlock")) {
        w.unlockUi();
        return true;
    }
    if (auto a = argument("protectshot:"))
        return protectShot(w, fields(*a));
    if (is("protect.properties")) {
        w.securityProperties();
        return true;
    }
    if (auto a = argument("trytool:")) {
        Markers::write("ALLOWED", {QStringLiteral("%1=%2").arg(*a, bit(w.toolPermitted(*a)))});
        return true;
    }
    if (is("securitybar")) {
        if (!tab)
            return std::nullopt;
        w.refreshSecurityBar(tab);
        Markers::write("SECURITYBAR", {tab->securityBarText()});
        return true;
    }
    if (auto a = argument("redact.look:")) {
        redactLookStep(w, fields(*a));
        return true;
    }
    if (auto a = argument("redact.box:"))
        return tab ? std::optional(redactBox(w, tab, fields(*a))) : std::nullopt;
    if (auto a = argument("redact.pages:")) {
        if (!tab)
            return std::nullopt;
        w.redactPageList(tab, parsePageList(*a, int(tab->doc.pageSizes.size())));
        return true;
    }
    if (auto a = argument("redact.find:")) {
        if (!tab)
            return std::nullopt;
        redactFind(w, tab, fields(*a));
        return true;
    }
    if (is("sanitize.survey")) {
        if (!tab)
            return std::nullopt;
        Markers::write("SURVEY", {w.engine->sanitizeSurvey(tab->doc.id).lines.join(QLatin1String("; "))});
        return true;
    }
    if (is("redact.marks")) {
        if (!tab)
            return std::nullopt;
        Markers::write("MARKS", {QString::number(redactMarkCount(w, tab))});
        return true;
    }
    if (is("redact.apply")) {
        w.applyRedactionsUi();
        return true;
    }
    if (auto a = argument("sanitize:")) {
        if (!tab)
            return std::nullopt;
        w.runSanitize(tab, sanitizeChoice(*a));
        return true;
    }
    return std::nullopt;
}

} // namespace

bool MainWindow::runProtectTestStep(const QString& step, bool* handled)
{
    *handled = true;
    if (const std::optional<bool> done = protectVerb(*this, step))
        return *done;
    *handled = false;
    return false;
}
