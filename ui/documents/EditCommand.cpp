#include "EditCommand.h"

#include <QTimer>

void EditCommand::push(QUndoStack* stack, const QString& text, Step undo, Step redo, Done done, Release release)
{
    Q_ASSERT(stack && undo && redo && done);
    stack->push(new EditCommand(stack, text, std::move(undo), std::move(redo), std::move(done), std::move(release)));
}

EditCommand::EditCommand(QUndoStack* stack, const QString& text, Step undo, Step redo, Done done, Release release)
    : QUndoCommand(text)
    , stack(stack)
    , undoStep(std::move(undo))
    , redoStep(std::move(redo))
    , done(std::move(done))
    , release(std::move(release))
{
}

EditCommand::~EditCommand()
{
    if (release)
        release();
}

void EditCommand::undo()
{
    run(undoStep, QStringLiteral("Undo ") + text());
}

void EditCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    run(redoStep, QStringLiteral("Redo ") + text());
}

void EditCommand::run(const Step& step, const QString& label)
{
    const PdfEngine::EditResult result = step();
    if (result.ok) {
        done(result, label);
        return;
    }
    // The stack deletes an obsolete command as soon as this step returns, without moving its
    // index across it.
    setObsolete(true);
    if (!stack)
        return;
    // Once the stack is done: pushing an obsolete command deletes everything above the index
    // and adds nothing. Then the window learns of the failure, with the stack as it stays.
    QTimer::singleShot(0, stack, [stack = stack, report = done, result, label] {
        auto* cut = new QUndoCommand;
        cut->setObsolete(true);
        stack->push(cut);
        report(result, label);
    });
}
