#pragma once

#include "PdfEngine.h"

#include <QPointer>
#include <QString>
#include <QUndoCommand>
#include <QUndoStack>

#include <functional>

// One undoable change of an open document on its tab's undo stack. The command does not know
// what the edit was: whoever ran the edit hands it a function that undoes it, one that does it
// again, one that brings the window up to date after either, and optionally one that lets go of
// what the edit keeps in the engine for undo (a snapshot, the pages a deletion keeps).
//
// The edit has always run before the command exists, so the stack's first redo (the one push
// makes) does nothing. Commands never merge.
//
// Failure keeps document and stack in step. A step that fails leaves the document as it was, so
// the command no longer describes a change the stack could move across: it leaves the stack
// (QUndoCommand::setObsolete; the stack deletes it), and so does everything on the redo side,
// whose redo would start from a document that is not there. Otherwise a failed undo would leave
// the edit in place while the stack moved below it, and the next redo would apply it twice.
// That trimming can only happen once the stack has finished the step that failed, so after a
// failure `done` runs on the next turn of the event loop, when the stack shows its final state
// (and never while the stack is inside undo() or redo(), where a message box's event loop could
// otherwise reach the stack half-way).
//
// `release` runs when the command is deleted: when the stack's limit drops it, when a new edit
// replaces the redo side, after a failure, or when the tab closes. So what the engine keeps for
// undo lives as long as the command that can use it, not as long as the session.
//
// GUI thread only.
class EditCommand : public QUndoCommand {
public:
    using Step = std::function<PdfEngine::EditResult()>;
    using Done = std::function<void(const PdfEngine::EditResult& result, const QString& label)>;
    using Release = std::function<void()>;

    // Records an edit that has already run: creates the command and pushes it onto `stack`.
    // `undo`, `redo` and `done` must be set; `release` may be empty.
    static void push(QUndoStack* stack, const QString& text, Step undo, Step redo, Done done,
                     Release release = {});

    ~EditCommand() override;
    // Runs the undo step and hands its result to `done` with "Undo " and the text.
    void undo() override;
    // The first call (from push) only arms the command; later calls run the redo step and hand
    // its result to `done` with "Redo " and the text.
    void redo() override;

private:
    EditCommand(QUndoStack* stack, const QString& text, Step undo, Step redo, Done done, Release release);
    void run(const Step& step, const QString& label);

    QPointer<QUndoStack> stack;
    Step undoStep;
    Step redoStep;
    Done done;
    Release release;
    bool skipFirstRedo = true;
};
