/*
 * Sorts the command line into a Plan by its first argument after the executable, each recognised
 * mode returning at once and the rest falling through to a list of files. prepareDisplay makes the
 * same plan from the raw arguments to settle the display platform before the application object
 * exists.
 */
#include "Entry.h"

namespace Entry {

Plan plan(const QStringList& args)
{
    Plan p;
    const qsizetype n = args.size();
    const QString first = n > 1 ? args.at(1) : QString();

    // The count includes the executable: four means it, the mode, the input and the output.
    // Anything beyond is a step for a screenshot and ignored for a render test.
    if (n >= 4 && (first == QLatin1String("--render-test") || first == QLatin1String("--screenshot"))) {
        p.mode = first == QLatin1String("--render-test") ? Mode::RenderTest : Mode::Screenshot;
        p.testMode = true;
        p.input = args.at(2);
        p.output = args.at(3);
        if (p.mode == Mode::Screenshot)
            p.steps = args.mid(4);
        return p;
    }
    if (n >= 3 && first == QLatin1String("--export-icon")) {
        p.mode = Mode::ExportIcon;
        p.output = args.at(2);
        return p;
    }
    if (n >= 4 && first == QLatin1String("--export-png")) {
        p.mode = Mode::ExportPng;
        bool ok = false;
        // Text such as "64px" fails the conversion as a whole.
        const int size = args.at(2).toInt(&ok, 10);
        p.size = ok ? size : 0;
        p.output = args.at(3);
        return p;
    }
    if (n >= 3 && first == QLatin1String("--printed")) {
        p.mode = Mode::Printed;
        p.input = args.at(2);
        p.title = n >= 4 ? args.at(3) : QString();
        return p;
    }
    for (qsizetype i = 1; i < n; ++i) {
        if (!args.at(i).startsWith(QLatin1Char('-')))
            p.files << args.at(i);
    }
    return p;
}

QStringList arguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

bool windowless(const Plan& plan)
{
    return plan.mode == Mode::RenderTest;
}

} // namespace Entry

namespace Entry {

int prepareDisplay(int argc, char** argv, FILE* err)
{
    // A variable set to empty counts as unset. Any display or chosen platform leaves the
    // environment untouched.
    if (argc < 2 || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return -1;
    switch (plan(arguments(argc, argv)).mode) {
    case Mode::ExportIcon:
    case Mode::ExportPng:
        // Qt reads this variable while the application object is constructed, so a later change
        // would have no effect.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return -1;
    case Mode::Screenshot:
        std::fprintf(err, "--screenshot needs a display: run it under xvfb-run (xvfb-run -a quillmar "
                          "--screenshot IN.pdf OUT.png ...), or set QT_QPA_PLATFORM=offscreen\n");
        std::fflush(err);
        return kExitFailed;
    default:
        return -1;
    }
}

} // namespace Entry
