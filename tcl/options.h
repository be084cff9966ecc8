// Option words shared by the commands of libareaCmd: "-name value" pairs
// after a command's fixed words, and {low high} ranges.
#ifndef OPTIONS_H
#define OPTIONS_H

#include <cmath>
#include <string>

#include <tcl.h>

#include "tclResult.h"

namespace toolkit {

// Options from objv[first] on, in pairs, each name one of `names` (matched
// exactly); `apply(index, value)` parses the value of option `index` and
// returns a Tcl status. An odd count fails with `usage`, code
// {codeClass USAGE}.
template <typename Apply>
int ParseOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
                 const char *const names[], const char *codeClass, const char *usage, Apply apply)
{
    if ((objc - first) % 2 != 0) {
        return Fail(interp, {codeClass, "USAGE"}, usage);
    }
    for (int i = first; i < objc; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", TCL_EXACT, &index) != TCL_OK ||
            apply(index, objv[i + 1]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// What a range must be besides two numbers.
struct RangeRule {
    bool finite;        // both bounds finite
    bool lowBelowHigh;  // low < high; otherwise low <= high
};

// A {low high} word: two numbers that keep `rule`, else `bad range "WORD":
// must be two [finite ]numbers, low below|not above high` with `code`.
inline int GetRange(Tcl_Interp *interp, Tcl_Obj *word, ErrorCode code, RangeRule rule, double *low,
                    double *high)
{
    int count = 0;
    Tcl_Obj **items = nullptr;
    const bool numbers = Tcl_ListObjGetElements(nullptr, word, &count, &items) == TCL_OK &&
                         count == 2 && Tcl_GetDoubleFromObj(nullptr, items[0], low) == TCL_OK &&
                         Tcl_GetDoubleFromObj(nullptr, items[1], high) == TCL_OK;
    if (!numbers || (rule.finite && !(std::isfinite(*low) && std::isfinite(*high))) ||
        !(rule.lowBelowHigh ? *low < *high : *low <= *high)) {
        return Fail(interp, code, "bad range \"", Tcl_GetString(word), "\": must be two ",
                    rule.finite ? "finite " : "", "numbers, low ",
                    rule.lowBelowHigh ? "below" : "not above", " high");
    }
    return TCL_OK;
}

}  // namespace toolkit

#endif
