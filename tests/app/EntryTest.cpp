/*
 * Checks how a command line becomes a plan, without starting the program. A table pairs argument
 * lists with the full plan expected from each, and one loop passes every row to Entry::plan and
 * compares field by field. Rows with missing, unknown or malformed arguments pin down the
 * fallbacks next to the regular modes.
 */
#include "Entry.h"

#include <gtest/gtest.h>

namespace {

struct PlanCase {
    const char* name;
    QStringList args;   // after the executable
    Entry::Mode mode;
    bool testMode;
    QString input;
    QString output;
    // Filled only in Interactive rows; the other modes carry their paths in input and output. A
    // render test lacking its PNG falls back to Interactive, and its one path lands here.
    QStringList files;
    QStringList steps;
    // Stays 0 unless --export-png gets a usable number. "big" and 4294967296 (2 to the 32nd, too
    // large for an int) both give 0, yet mode and output are still set.
    int size = 0;
    QString title;
};

TEST(Entry, ArgumentsChooseTheMode)
{
    using M = Entry::Mode;
    const QString pdf = QStringLiteral("in.pdf");
    const QString png = QStringLiteral("out.png");
    // Rows are filled by position, so a field inserted in the middle of PlanCase shifts the values
    // after it in each row.
    const PlanCase cases[] = {
        {"nothing", {}, M::Interactive, false, {}, {}, {}, {}, 0, {}},
        {"files", {pdf, QStringLiteral("b.pdf")}, M::Interactive, false, {}, {}, {pdf, QStringLiteral("b.pdf")}, {}, 0, {}},
        {"render test", {QStringLiteral("--render-test"), pdf, png}, M::RenderTest, true, pdf, png, {}, {}, 0, {}},
        {"render test without its PNG opens the file", {QStringLiteral("--render-test"), pdf}, M::Interactive, false,
         {}, {}, {pdf}, {}, 0, {}},
        {"screenshot with steps", {QStringLiteral("--screenshot"), pdf, png, QStringLiteral("a"), QStringLiteral("b")},
         M::Screenshot, true, pdf, png, {}, {QStringLiteral("a"), QStringLiteral("b")}, 0, {}},
        {"screenshot without steps", {QStringLiteral("--screenshot"), pdf, png}, M::Screenshot, true, pdf, png, {}, {}, 0, {}},
        {"icon", {QStringLiteral("--export-icon"), QStringLiteral("a.ico")}, M::ExportIcon, false, {},
         QStringLiteral("a.ico"), {}, {}, 0, {}},
        {"png", {QStringLiteral("--export-png"), QStringLiteral("256"), png}, M::ExportPng, false, {}, png, {}, {}, 256, {}},
        {"png size that is no integer", {QStringLiteral("--export-png"), QStringLiteral("big"), png}, M::ExportPng,
         false, {}, png, {}, {}, 0, {}},
        {"png size beyond 32 bits", {QStringLiteral("--export-png"), QStringLiteral("4294967296"), png}, M::ExportPng,
         false, {}, png, {}, {}, 0, {}},
        {"printed with a path only", {QStringLiteral("--printed"), pdf}, M::Printed, false, pdf, {}, {}, {}, 0, {}},
        {"printed with a title", {QStringLiteral("--printed"), pdf, QStringLiteral("Invoice")}, M::Printed, false, pdf,
         {}, {}, {}, 0, QStringLiteral("Invoice")},
        {"unknown option is skipped", {QStringLiteral("-x"), pdf, QStringLiteral("b.pdf")}, M::Interactive, false, {},
         {}, {pdf, QStringLiteral("b.pdf")}, {}, 0, {}},
        {"printer command not handled", {QStringLiteral("--printer-setup"), pdf}, M::Interactive, false, {}, {}, {pdf},
         {}, 0, {}},
        {"modes are case-sensitive", {QStringLiteral("--Render-Test"), pdf, png}, M::Interactive, false, {}, {},
         {pdf, png}, {}, 0, {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first element takes the executable's place, so a row's own arguments start at index
        // 1.
        const Entry::Plan plan = Entry::plan(QStringList{QStringLiteral("quillmar")} + c.args);
        EXPECT_EQ(plan.mode, c.mode);
        EXPECT_EQ(plan.testMode, c.testMode);
        EXPECT_EQ(plan.input, c.input);
        EXPECT_EQ(plan.output, c.output);
        EXPECT_EQ(plan.files, c.files);
        EXPECT_EQ(plan.steps, c.steps);
        EXPECT_EQ(plan.size, c.size);
        EXPECT_EQ(plan.title, c.title);
    }
}

} // namespace
