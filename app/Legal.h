#pragma once

#include <QDialog>
#include <QString>

// The program's legal texts (terms of use and privacy policy, built-in Markdown), the dialog
// that shows them, the about box, and the version text shown to users.
namespace Legal {

// The version of the terms the program carries; a stored agreement to an older one is asked
// for again.
inline constexpr int kTermsVersion = 6;

// The built-in texts, decoded as UTF-8; empty when the resource cannot be read.
QString terms();
QString privacy();

// HTML for the small Markdown subset the legal texts use: "# " and "## " headings, "- " list
// items, and every other non-empty line a paragraph of its own. Everything is escaped, so
// markup written in the text shows as text, and no links are made.
QString toHtml(const QString& markdown);

} // namespace Legal

// "0.9.10 Beta": the version as users see it, in the about box and in signatures.
QString appVersionText();

// The terms of use and the privacy policy in two tabs. Reading them (View), or, at the first
// start, asking for agreement (FirstStart: accepted is "I agree", rejected "Quit").
class LegalDialog : public QDialog {
    Q_OBJECT
public:
    enum Mode { View = 0, FirstStart = 1 };
    // `tab`: 0 shows the terms of use first, 1 the privacy policy.
    LegalDialog(Mode mode, int tab, QWidget* parent = nullptr);
};

// The about box: icon, version, maker, the components the program is built with, and buttons for
// the two legal texts.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};
