#include "EditCommand.h"

#include <QSet>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// A stack of recorded edits named by number: each command's undo and redo steps answer ok
// unless told to fail, and every step, report and release is written to a log.
class Edits : public ::testing::Test {
protected:
    void push(int n)
    {
        auto step = [this, n](const char* what) {
            return [this, n, what] {
                log << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(n);
                PdfEngine::EditResult result;
                result.ok = !failing.contains(n);
                result.error = QStringLiteral("broken");
                return result;
            };
        };
        EditCommand::push(
            &stack, QStringLiteral("Edit %1").arg(n), step("undo"), step("redo"),
            [this](const PdfEngine::EditResult& result, const QString& label) {
                reports << label + (result.ok ? QString() : QStringLiteral(": ") + result.error);
            },
            [this, n] { released << n; });
    }
    QStringList texts() const
    {
        QStringList list;
        for (int i = 0; i < stack.count(); ++i)
            list << stack.text(i);
        return list;
    }

    QSet<int> failing;
    QStringList log;
    QStringList reports;
    QList<int> released;
    QUndoStack stack;   // last: its commands report releases as it goes
};

TEST_F(Edits, PushingRecordsWithoutRunningAndOnlyTheFirstRedoIsSkipped)
{
    push(1);
    push(1);   // the same label twice stays two commands
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(stack.count(), 2);

    stack.undo();
    stack.redo();
    stack.undo();
    stack.redo();
    EXPECT_EQ(log, (QStringList{"undo 1", "redo 1", "undo 1", "redo 1"}));
    EXPECT_EQ(reports, (QStringList{"Undo Edit 1", "Redo Edit 1", "Undo Edit 1", "Redo Edit 1"}));
    EXPECT_EQ(stack.index(), 2);
}

TEST_F(Edits, AFailedStepTakesItsCommandAndTheRedoSideOffTheStack)
{
    struct Case {
        const char* name;
        std::function<void(QUndoStack&)> before;   // from 1 2 3 4, all done
        std::function<void(QUndoStack&)> failingStep;
        QString report;
        QStringList left;
    };
    const Case cases[] = {
        // Edit 3 stays in the document: undoing 2 next must not start from a document where 3
        // was undone, and 4 is gone with it.
        {"undo", [](QUndoStack& s) { s.undo(); }, [](QUndoStack& s) { s.undo(); }, "Undo Edit 3: broken",
         {"Edit 1", "Edit 2"}},
        // Edit 3 never came back: redoing 4 would start from a document without it.
        {"redo", [](QUndoStack& s) { s.undo(); s.undo(); }, [](QUndoStack& s) { s.redo(); },
         "Redo Edit 3: broken", {"Edit 1", "Edit 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack.clear();
        failing.clear();
        for (int n = 1; n <= 4; ++n)
            push(n);
        c.before(stack);
        reports.clear();
        released.clear();
        failing.insert(3);

        c.failingStep(stack);
        // Reported once the stack is settled, with its final state.
        EXPECT_TRUE(reports.isEmpty());
        QTRY_COMPARE(reports, QStringList{c.report});
        EXPECT_EQ(texts(), c.left);
        EXPECT_EQ(stack.index(), 2);
        EXPECT_FALSE(stack.canRedo());
        EXPECT_EQ(stack.undoText(), QStringLiteral("Edit 2"));
        std::sort(released.begin(), released.end());
        EXPECT_EQ(released, (QList<int>{3, 4}));
    }
}

TEST_F(Edits, AFailureAfterTheStackIsGoneReportsNothing)
{
    auto owned = std::make_unique<QUndoStack>();
    bool reported = false;
    EditCommand::push(
        owned.get(), QStringLiteral("Edit"), [] { return PdfEngine::EditResult(); },
        [] { return PdfEngine::EditResult(); }, [&](const PdfEngine::EditResult&, const QString&) { reported = true; });
    owned->undo();
    owned.reset();
    QTest::qWait(10);
    EXPECT_FALSE(reported);
}

TEST_F(Edits, EveryWayOffTheStackReleasesWhatTheCommandKept)
{
    stack.setUndoLimit(3);
    for (int n = 1; n <= 4; ++n)
        push(n);
    EXPECT_EQ(released, QList<int>{1});   // dropped by the limit

    stack.undo();
    stack.undo();
    push(5);                                // replaces the redo side
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (QList<int>{1, 3, 4}));

    stack.clear();                          // as when the tab closes
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (QList<int>{1, 2, 3, 4, 5}));
}

} // namespace
