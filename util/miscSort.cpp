// sort: reorders several parallel lists held in variables by the values of
// the first one, as text or as real numbers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <tcl.h>

#include "miscPackage.h"
#include "tclResult.h"

namespace {

using toolkit::Fail;

constexpr const char *SORT_USAGE = "usage: sort ?-real? keys ?var? ?var? ...";

// Holds a reference on each object it is given (the values read, the lists
// built) for the length of the command, and releases them on every way out.
class HeldValues {
public:
    explicit HeldValues(std::size_t expected) { values_.reserve(expected); }
    ~HeldValues()
    {
        for (Tcl_Obj *value : values_) {
            Tcl_DecrRefCount(value);
        }
    }
    HeldValues(const HeldValues &) = delete;
    HeldValues &operator=(const HeldValues &) = delete;
    void Hold(Tcl_Obj *value)
    {
        values_.push_back(value);  // may throw: the reference is taken after it
        Tcl_IncrRefCount(value);
    }
    Tcl_Obj *operator[](std::size_t i) const { return values_[i]; }

private:
    std::vector<Tcl_Obj *> values_;
};

// A text key: its first eight bytes as a big-endian number (zero-padded),
// which orders like strcmp on those bytes, so most comparisons never touch
// the strings themselves.
struct TextKey {
    std::uint64_t prefix;
    const char *text;
    int position;
};

TextKey MakeTextKey(const char *text, int position)
{
    std::uint64_t prefix = 0;
    int i = 0;
    for (; i < 8 && text[i] != '\0'; ++i) {
        prefix = (prefix << 8) | static_cast<unsigned char>(text[i]);
    }
    // An empty text has nothing to move up (a shift by all 64 bits would be
    // undefined); its prefix is 0, below every other text's.
    if (i > 0) {
        prefix <<= 8 * (8 - i);
    }
    return {prefix, text, position};
}

bool TextBefore(const TextKey &a, const TextKey &b)
{
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    // Equal prefixes with a zero byte in them are equal strings.
    if ((a.prefix & 0xff) == 0) {
        return false;
    }
    return std::strcmp(a.text + 8, b.text + 8) < 0;
}

struct RealKey {
    double value;
    int position;
};

bool RealBefore(const RealKey &a, const RealKey &b)
{
    return a.value < b.value;
}

// Sorts keys that carry their list position and returns the positions in
// ascending key order. Equal keys keep their relative order, so the outcome
// is reproducible.
template <typename Key, typename Before>
std::vector<int> PositionsInOrder(std::vector<Key> keys, Before before)
{
    std::stable_sort(keys.begin(), keys.end(), before);
    std::vector<int> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        order[i] = keys[i].position;
    }
    return order;
}

std::vector<int> OrderByText(Tcl_Obj *const *keys, int n)
{
    std::vector<TextKey> textKeys(n);
    for (int i = 0; i < n; ++i) {
        textKeys[i] = MakeTextKey(Tcl_GetString(keys[i]), i);
    }
    return PositionsInOrder(std::move(textKeys), TextBefore);
}

// The elements of a list held in a variable; every list needs at least
// `needed` of them.
int ListElements(Tcl_Interp *interp, Tcl_Obj *value, int needed, int &count, Tcl_Obj **&elements)
{
    if (Tcl_ListObjGetElements(interp, value, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count < needed) {
        return Fail(interp, {"MISC", "SORT", "LENGTH"}, "not enough values for keys");
    }
    return TCL_OK;
}

int ParseRealKeys(Tcl_Interp *interp, Tcl_Obj *const *keys, int n, std::vector<RealKey> &realKeys)
{
    realKeys.resize(n);
    for (int i = 0; i < n; ++i) {
        realKeys[i].position = i;
        if (Tcl_GetDoubleFromObj(interp, keys[i], &realKeys[i].value) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Each variable is read, split and checked in argument order, so the first
// fault met is the one reported and nothing has been written yet.
int ReadLists(Tcl_Interp *interp, bool real, int nameCount, Tcl_Obj *const names[],
              HeldValues &held, int &n, std::vector<RealKey> &realKeys)
{
    for (int v = 0; v < nameCount; ++v) {
        Tcl_Obj *value = Tcl_ObjGetVar2(interp, names[v], nullptr, 0);
        if (value == nullptr) {
            return Fail(interp, {"MISC", "SORT", "VARIABLE"},
                        "arguments to sort should be variable names");
        }
        held.Hold(value);
        int count = 0;
        Tcl_Obj **elements = nullptr;
        if (ListElements(interp, value, v == 0 ? 0 : n, count, elements) != TCL_OK) {
            return TCL_ERROR;
        }
        if (v == 0) {
            n = count;
            if (real && ParseRealKeys(interp, elements, n, realKeys) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

// Writes the lists in argument order. A write that a trace refuses ends the
// command with the message Tcl's own `set` gives; what was written before
// stays written.
int WriteLists(Tcl_Interp *interp, int nameCount, Tcl_Obj *const names[], const HeldValues &sorted)
{
    for (int v = 0; v < nameCount; ++v) {
        if (Tcl_ObjSetVar2(interp, names[v], nullptr, sorted[v], TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int SortLists(Tcl_Interp *interp, bool real, int nameCount, Tcl_Obj *const names[])
{
    HeldValues held(nameCount);
    std::vector<RealKey> realKeys;
    int n = 0;
    if (ReadLists(interp, real, nameCount, names, held, n, realKeys) != TCL_OK) {
        return TCL_ERROR;
    }

    // A read trace on a later variable may have changed the representation
    // of a value read earlier (`binary scan` makes a list into bytes), which
    // frees the element array seen then. The values are held, so they split
    // again into the same elements; from here on no script runs until the
    // first write, and these arrays stay valid.
    std::vector<Tcl_Obj **> elements(nameCount);
    for (int v = 0; v < nameCount; ++v) {
        int count = 0;
        if (ListElements(interp, held[v], n, count, elements[v]) != TCL_OK) {
            return TCL_ERROR;
        }
    }

    const std::vector<int> order =
        real ? PositionsInOrder(std::move(realKeys), RealBefore) : OrderByText(elements[0], n);

    // Every new list is built before the first variable is written: writing
    // one may run a trace that frees the elements of a list still to be
    // reordered.
    HeldValues sorted(nameCount);
    std::vector<Tcl_Obj *> row(n);
    for (int v = 0; v < nameCount; ++v) {
        for (int i = 0; i < n; ++i) {
            row[i] = elements[v][order[i]];
        }
        sorted.Hold(Tcl_NewListObj(n, row.data()));
    }
    return WriteLists(interp, nameCount, names, sorted);
}

}  // namespace

namespace misccmd {

using toolkit::Fail;
using toolkit::GuardMemory;

int SortCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return Fail(interp, {"MISC", "USAGE"}, SORT_USAGE);
    }
    const bool real = std::strcmp(Tcl_GetString(objv[1]), "-real") == 0;
    const int first = real ? 2 : 1;
    if (real && objc < 3) {
        return Fail(interp, {"MISC", "USAGE"}, SORT_USAGE);
    }
    return GuardMemory(interp, "MISC", "not enough memory to sort",
                       [&] { return SortLists(interp, real, objc - first, objv + first); });
}

}  // namespace misccmd
