// Random assembly texts: assembling and linking them either succeeds or
// stops with a fatal error, and a linked program runs a bounded number of
// instructions without faults (run under the sanitizers in CI).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "assembler/Assembler.h"
#include "assembler/Link.h"
#include "gadryScript.h"
#include "runtime/RuntimeState.h"
#include "TestSupport.h"

using namespace GADRY_SCRIPT;

TEST(RandomTexts, AssembleLinkAndRunWithoutFaults) {
    // Jumps name only L and M, and both labels are statements too, so whether a jump has a target,
    // and whether it leads forwards or backwards, is left to chance.
    const char* statements[] = {
        "Mov x,1;\n", "Mov g,x;\n", "Mov a[x],2;\n", "Mov a[2],\"s\";\n", "Add x,1.5;\n", "Sub x,g;\n",
        "Mul x,x;\n", "Div x,0;\n", "Mod x,0;\n", "Exp x,2;\n", "Neg x;\n", "Not x;\n", "Inc x;\n",
        "Dec g;\n", "Jmp L;\n", "Je x,1,M;\n", "Jne x,g,L;\n", "Jl x,\"a\",M;\n", "Push x;\n", "Push 1;\n",
        "Pop x;\n", "Pop g;\n", "Call f;\n", "Call Main;\n", "Ret 0;\n", "Ret x;\n", "Pause;\n",
        "Exit;\n", "Mov DataChunk(0)[0],x;\n", "Mov x,DataChunk(CurDataIndex)[1];\n", "New 0;\n", "New 1;\n",
        "Mov DataChunk(x)[x],3;\n", "Push DataChunk(0)[-1];\n", "Mov DataChunk(a[1])[0],g;\n",
        "SetChar x,0,\"c\";\n", "PushChar x,0;\n", "Mov x,RetVal;\n", "Push \"t@\"\";\n", "Mov y,x;\n",
        "Lab: L\n", "Lab: M\n", "Mov a[y],1;\n", "Add x,DataChunk(1)[2];\n",
    };
    const char* junk[] = {"x", ";", ",", "[", "\n", "{", "}", "\"", "Var", "Lab", "DataChunk(", "Param q;\n"};
    std::mt19937 random(2024);
    auto body = [&](std::string& text) {
        const int count = static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) {
            // About one statement in 40 is a fragment that may break the syntax, which exercises
            // the error paths while leaving many texts intact.
            if (random() % 40 == 0) text += junk[random() % (sizeof junk / sizeof *junk)];
            else text += statements[random() % (sizeof statements / sizeof *statements)];
        }
    };
    int linked = 0;
    for (int round = 0; round < 1000; ++round) {
        std::string text = std::string(testcommon::SevenTemporaries) +
                           "Var x;\nVar g;\nVar y;\nVar a[3];\nNewData 56,0,Null;\nNewData[2] 56,1,Null;\n";
        text += "Func f {\nParam p;\nVar z;\n";
        body(text);
        // The fixed Ret 0 after each random body gives control that falls through a way to return.
        text += "Ret 0;\n}\nFunc Main {\nVar w;\n";
        body(text);
        text += "Ret 0;\n}\n";
        testcommon::LinkedState l = testcommon::linkState(text);
        // A text that is rejected with a message is an accepted outcome; the test is that nothing
        // worse happens.
        if (!l.error.empty()) continue;
        RuntimeState* state = l.state.get();
        ++linked;
        asmtest::fatalOf([&] {
            // Random jumps and calls can loop forever, so the run is cut at 300 steps. A fatal
            // error on the way is accepted too, as the message is dropped.
            for (int step = 0; step < 300 && gadry_doExecute(state, 0); ++step) {
            }
        });
    }
    // Without this floor the test could pass with almost no program ever being run.
    EXPECT_GT(linked, 200);
}
