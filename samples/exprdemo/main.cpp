// exprdemo: loads the script expression.gdr from the working directory and
// runs it once.
#include "gadryScript.h"

using namespace GADRY_SCRIPT;

int main() {
    gadry_initScript();
    RuntimeState* state = gadry_loadScriptFile("expression.gdr");
    gadry_execute(state);
    gadry_exitScript();
    return 0;
}
