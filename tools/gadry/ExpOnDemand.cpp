// exp for the statically linked runner, taken from the system maths library
// when a script first needs it.
//
// The engine calls exp only for the Exp instruction, and the C++ runtime
// linked into the runner needs just the rounding-mode functions, which come
// from the maths library's archive. With every engine call of exp sent here
// (the link option --wrap=exp), the shared maths library is no longer among
// the runner's needed libraries: a run that never computes an exp does not
// map it and bind its symbols (about a tenth of the instructions and of the
// page faults of a one-line script). The first exp loads it through the
// loader's usual search (the runner's run path, then the system's) and every
// call goes to that library's own exp, so the results are the ones the
// directly linked exp gives.
#include <gnu/lib-names.h>

#include "platform/Platform.h"
#include "runtime/Fatal.h"

namespace {

using ExpFunction = double (*)(double);

ExpFunction loadExp() {
    void* library = GADRY_SCRIPT::platform::openLibrary(LIBM_SO);
    void* symbol = library != nullptr ? GADRY_SCRIPT::platform::findSymbol(library, "exp") : nullptr;
    if (symbol == nullptr) GADRY_SCRIPT::fatalError("error: the maths library %s could not be loaded", LIBM_SO);
    return reinterpret_cast<ExpFunction>(symbol);
}

} // namespace

extern "C" double __wrap_exp(double x) {
    static const ExpFunction exp = loadExp();
    return exp(x);
}
