// qvwidgets spinner: the determinate ring at a progress, as a PNG.

#include "bench/qvwidgets/QVWidgetsCommands.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/LNSpinnerGeometry.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace qvwidgets {

// Only the form of the progress is checked here; whether its value is acceptable is left to the
// indicator further down.
int spinner(const QStringList& arguments) {
    QString error;
    const auto options = Options::parse(arguments, {u"lines"_s, u"size"_s, u"progress"_s, u"out"_s},
                                        {u"progress"_s, u"out"_s}, &error);
    if (!options)
        return fail(error);
    const auto progressText = options->value(u"progress"_s);
    const auto outFile = options->value(u"out"_s);
    const auto progress = number(*progressText);
    if (!progress)
        return fail(u"not a number: "_s + *progressText);
    const auto lines = number(options->value(u"lines"_s).value_or(u"8"_s));
    const auto size = number(options->value(u"size"_s).value_or(u"64"_s));
    // Written as a negated range so that nan, for which both comparisons are false, is refused.
    // The bounds also keep the later casts to int and unsigned in range.
    if (!lines || !(*lines >= 1 && *lines <= 360) || std::floor(*lines) != *lines)
        return fail(u"--lines needs a whole number from 1 to 360"_s);
    if (!size || !(*size >= 8 && *size <= 4096) || std::floor(*size) != *size)
        return fail(u"--size needs a whole number of pixels from 8 to 4096"_s);

    LNProgressIndicator indicator;
    indicator.resize(int(*size), int(*size));
    // The default lines suit a 32-pixel ring; scale them with the size asked for.
    const double unit = *size / 32;
    indicator.setLengthOfLine(6 * unit);
    indicator.setWidthOfLine(3 * unit);
    indicator.setInnerMargin(4 * unit);
    indicator.setNumberOfLines(unsigned(*lines));
    indicator.setIndeterminate(false);
    try {
        // The indicator throws for a progress it refuses. Catching it here turns the reason into a
        // message and status 2 instead of ending the program.
        indicator.setProgress(*progress);
    } catch (const LNProgressIndicatorException& exception) {
        return fail(exception.name() + u": "_s + exception.reason());
    }
    if (!indicator.progressImage().save(*outFile, "PNG"))
        return fail(u"cannot write "_s + *outFile, 1);
    // Counts from the progress the indicator holds, not from the text given, and with the same
    // number of lines as the ring.
    const auto drawn = LNSpinnerGeometry::determinateLines(indicator.progress(), unsigned(*lines)).size();
    out(u"%1\t%2 of %3 lines"_s.arg(*outFile).arg(drawn).arg(*lines));
    return 0;
}

} // namespace qvwidgets
