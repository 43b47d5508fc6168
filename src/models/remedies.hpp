#pragma once
// The one solver behind every remedy a refusal prints, and the remedies'
// words.  A remedy is a value (a span, a width, a first spacing, a setting, a
// scale) printed in three significant digits (short_number); the solver finds
// it by asking the check that refuses whether a candidate runs (`ok`), each
// candidate as printed, so that the value read back is one that works.
#include <functional>
#include <string>
#include <vector>

namespace corvane {

struct FineGridParts;

// The least value printed in three digits >= v for which ok holds (ok holds
// from some value on), or the greatest one <= v (ok holds up to some value; 0
// where none above 0 does): stepping one printed value at a time from v, an
// estimate within a few units of the last digit.
double least_printed(double v, const std::function<bool(double)>& ok);
double greatest_printed(double v, const std::function<bool(double)>& ok);

// The largest x in (0, hi] for which ok holds (ok holds up to some value), by
// bisection; 0 where ok(hi * 2^-60) fails too.
double largest_where(double hi, const std::function<bool(double)>& ok);

// The least x >= from for which ok holds (ok holds from some value on), by
// doubling and bisection; infinite where no finite x does.
double least_where(double from, const std::function<bool(double)>& ok);

// The least from * factor^k (k = 0, 1, ...) for which ok holds, stepping by
// the factor; infinite where no finite one does.
double least_by_steps(double from, double factor, const std::function<bool(double)>& ok);

// The words of a size guard's remedy: "; at this step a call can span at most
// <reach> nm<from>: split the range", where that helps (reach > 0, and no
// other remedy is given, or a call of the first two wavelengths, first_spacing
// nm apart, still fits in reach), then the other remedies (raise), joined by
// " and ", after ", or use " (or "; use " alone).  reach is rounded down.
// Without any remedy, `none` says why.
std::string size_remedy(double reach, const std::string& from, double first_spacing,
                        const std::vector<std::string>& raise, const std::string& none = "");

// The remedies of a model step that must be at least `need` (nm) for a call to
// fit, added to raise: the first spacing of the requested wavelengths from w0
// (as the wavelengths hold it, (w0 + spacing) - w0) and the
// fine_samples_per_fwhm that give it, each where that part of the step is
// below need (none where need is not finite).
void add_step_remedies(const FineGridParts& parts, double w0, double need, std::vector<std::string>& raise);

}  // namespace corvane
