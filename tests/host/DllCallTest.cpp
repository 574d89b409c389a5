// DLL calls against a test library with one function per argument and result
// type, in both conventions.
#include <dlfcn.h>

#include <cmath>
#include <cstring>

#include "HostTestSupport.h"
#include "runtime/DataChunk.h"
#include "runtime/DllFunction.h"

using namespace hosttest;

namespace {

// Declared the Windows way; the platform layer finds libgadry_dlltypes.so.
const std::string TypesDll = std::string(GADRY_BINARY_DIR) + "/lib/gadry_dlltypes.dll";

// Builds the head for one library and one function. Tests that need more functions append further
// __importdllfunction lines to it.
std::string importTypes(const std::string& declaration) {
    return "__importdll \"" + TypesDll + "\";\n__importdllfunction " + declaration + ";\n";
}

// The test library itself, to read what its functions received.
void* typesLibrary() {
    // Opening a file that is already loaded gives the same instance, so the variables read through
    // this handle are those the called functions wrote to. The handle is opened once and kept
    // until the process ends.
    static void* handle = dlopen((std::string(GADRY_BINARY_DIR) + "/lib/libgadry_dlltypes.so").c_str(), RTLD_NOW);
    return handle;
}
template <class T>
T& received(const char* name) {
    // Nothing checks T against the real type of the exported variable, so the two must agree. The
    // result is a reference into the library and changes with later calls; a caller that needs the
    // old value has to copy it. A missing name is reported by an exception that carries the name.
    void* p = dlsym(typesLibrary(), name);
    if (p == nullptr) throw std::runtime_error(name);
    return *static_cast<T*>(p);
}

struct ResultCase {
    const char* declaration;
    const char* call;     // the function name
    const char* pushes;   // pushes of the arguments, first to last
    // Also decides which field of the value the test compares.
    uint32_t kind;        // of the value left on the stack
    // A double holds every 32-bit int and every float exactly, so one field serves both kinds.
    double value;         // Int or Float value expected
};

} // namespace

TEST(DllCall, ArgumentAndResultConversions) {
    // The last row has 18 arguments, more of both integer and floating-point kind than the usual
    // 64-bit conventions pass in registers, so some go over the stack. 1 to 17 add up to 153, and
    // the final 0.5 makes 153.5.
    const ResultCase cases[] = {
        {"int __cdecl intArgs(int,int)", "intArgs", "Push 2;\nPush 3;", ValueKind::Int, 23},
        {"int __stdcall intArgsStd(int,int)", "intArgsStd", "Push 4;\nPush 5;", ValueKind::Int, 405},
        {"int __cdecl intArgs(int,int)", "intArgs", "Push 2.5;\nPush 1;", ValueKind::Int, 1},  // Float: its int field
        {"int64 __cdecl int64Arg(int64)", "int64Arg", "Push -5;", ValueKind::Int, -5},
        {"int64 __stdcall int64ArgStd(int64)", "int64ArgStd", "Push -3.7;", ValueKind::Int, -3},
        {"int64 __cdecl int64Wide(int)", "int64Wide", "Push 1;", ValueKind::Int, 8},  // low 32 bits
        {"int __cdecl charArg(char)", "charArg", "Push 200;", ValueKind::Int, -56},
        {"int __cdecl charArg(char)", "charArg", "Push 65;", ValueKind::Int, 65},
        {"int __cdecl charArg(char)", "charArg", "Push 300.7;", ValueKind::Int, 44},
        {"char __cdecl charResult(int)", "charResult", "Push 200;", ValueKind::Int, -56},
        {"char __stdcall charResultStd(int)", "charResultStd", "Push 383;", ValueKind::Int, 127},
        {"int __cdecl wcharArg(wchar)", "wcharArg", "Push -1;", ValueKind::Int, 65535},
        {"int __cdecl wcharArg(wchar)", "wcharArg", "Push 70000;", ValueKind::Int, 4464},
        {"wchar __cdecl wcharResult(int)", "wcharResult", "Push -1;", ValueKind::Int, 65535},
        {"wchar __stdcall wcharResultStd(int)", "wcharResultStd", "Push 65537;", ValueKind::Int, 1},
        {"double __cdecl doubleArgs(double,double)", "doubleArgs", "Push 1;\nPush 4;", ValueKind::Float, 0.25},
        {"double __cdecl doubleArgs(double,double)", "doubleArgs", "Push 1.5;\nPush 0.5;", ValueKind::Float, 3},
        {"double __stdcall doubleArgsStd(double,double)", "doubleArgsStd", "Push 5.5;\nPush 2;", ValueKind::Float,
         3.5},
        {"float __cdecl floatArgs(float,float)", "floatArgs", "Push 1.5;\nPush 3;", ValueKind::Float, 4.5},
        {"float __stdcall floatArgsStd(float,float)", "floatArgsStd", "Push 10;\nPush 0.25;", ValueKind::Float,
         9.75},
        {"int __cdecl strLength(str)", "strLength", "Push \"hello\";", ValueKind::Int, 5},
        // Cells of other kinds pass 0 to the number slots.
        {"double __cdecl doubleArgs(double,double)", "doubleArgs", "Push \"x\";\nPush 2;", ValueKind::Float, 0},
        {"int __cdecl charArg(char)", "charArg", "Push \"x\";", ValueKind::Int, 0},
        {"int64 __cdecl int64Arg(int64)", "int64Arg", "Push r3;", ValueKind::Int, 0},
        {"double __cdecl manyArgs(int,double,int,double,int,double,int,double,int,double,int,double,int,double,"
         "int,double,char,float)",
         "manyArgs",
         "Push 1;\nPush 2;\nPush 3;\nPush 4;\nPush 5;\nPush 6;\nPush 7;\nPush 8;\nPush 9;\nPush 10;\nPush 11;\n"
         "Push 12;\nPush 13;\nPush 14;\nPush 15;\nPush 16;\nPush 17;\nPush 0.5;",
         ValueKind::Float, 153.5},
    };
    for (const ResultCase& c : cases) {
        Program p(mainWith(std::string(c.pushes) + "\nCallDll " + c.call + ";\nPop r0;", 4,
                           importTypes(c.declaration)));
        p.run();
        Value& r = p.global(0);
        // The kind is checked first because it tells which field holds the result. An Int left
        // where a Float is declared would otherwise be read from the wrong field.
        EXPECT_EQ(r.kind, c.kind) << c.declaration << " / " << c.pushes;
        if (c.kind == ValueKind::Int) {
            EXPECT_EQ(r.intValue, static_cast<int>(c.value)) << c.declaration;
        } else {
            // Compares with a small tolerance, in float, because that is the type of the cell even
            // where the function returns a double.
            EXPECT_FLOAT_EQ(r.floatValue, static_cast<float>(c.value)) << c.declaration;
        }
    }
}

TEST(DllCall, ArgumentsArriveInDeclarationOrderAndResultIsInRetVal) {
    // Pause stops the program after the pop, so retVal is examined while the program is still in
    // the middle of Main.
    Program p(mainWith("Push 2;\nPush 3;\nCallDll intArgs;\nPop r0;\nPause;", 4,
                       importTypes("int __cdecl intArgs(int,int)")));
    p.run();
    EXPECT_EQ(received<int[4]>("lastInt")[0], 2);
    EXPECT_EQ(received<int[4]>("lastInt")[1], 3);
    EXPECT_EQ(p->retVal.kind, ValueKind::Int);
    EXPECT_EQ(p->retVal.intValue, 23);
    // Resumes after the Pause and lets the program run to its end.
    p.run();
}

TEST(DllCall, WideValuesArriveWhole) {
    Program p(mainWith("Push -5;\nCallDll int64Arg;\nPop r0;\nPush 2.75;\nPush 1;\nCallDll doubleArgs;\nPop r1;", 4,
                       importTypes("int64 __cdecl int64Arg(int64)") +
                           "__importdllfunction double __cdecl doubleArgs(double,double);\n"));
    p.run();
    // A script Int has 32 bits. If the upper half of the argument were filled with zeros, -5 would
    // arrive as 4294967291.
    EXPECT_EQ(received<long long>("lastInt64"), -5LL);  // sign-extended to 64 bits
    // 2.75 has an exact float form, so widening it to double changes nothing and an exact
    // comparison is right.
    EXPECT_EQ(received<double>("lastDouble"), 2.75);
    EXPECT_FLOAT_EQ(p.global(1).floatValue, 2.75f);
}

TEST(DllCall, PointersAndStringsPassAndReturnFullWidth) {
    // Between staticPtr and readInt there is no Pop: the chunk that holds the pointer stays on the
    // stack and becomes the argument of readInt. The strArg call is made twice with the same text
    // to see whether its results share an entry.
    Program p(mainWith("Push \"hey\";\nCallDll ptrArg;\nPop r0;\n"
                       "Push \"hey\";\nCallDll strArg;\nPop r1;\n"
                       "Push \"hey\";\nCallDll strArg;\nPop r2;\n"
                       "CallDll staticPtr;\nCallDll readInt;\nPop r3;",
                       4,
                       importTypes("ptr __cdecl ptrArg(ptr)") + "__importdllfunction str __cdecl strArg(str);\n" +
                           "__importdllfunction ptr __stdcall staticPtr();\n" +
                           "__importdllfunction int __cdecl readInt(ptr);\n"));
    // Counted after the program is built and before it runs, so the differences below come from
    // the calls alone.
    int stringsBefore = p->strings.size();
    int chunksBefore = p->chunks.count();
    p.run();
    // A String arrives as the address of its characters.
    int hey = p->strings.intern("hey");
    EXPECT_EQ(received<void*>("lastPtr"), static_cast<const void*>(p->strings.c_str(hey)));
    // A ptr result is wrapped in a new chunk.
    ASSERT_EQ(p.global(0).kind, ValueKind::DataChunk);
    EXPECT_EQ(p->chunks.get(p.global(0).chunkIndex).data, static_cast<const void*>(p->strings.c_str(hey)));
    // The chunk holds the pointer value itself, so its size is that of a pointer and says nothing
    // about the memory pointed to.
    EXPECT_EQ(p->chunks.get(p.global(0).chunkIndex).size, HostPointerSize);
    // A str result is a new string-table entry every call.
    ASSERT_EQ(p.global(1).kind, ValueKind::String);
    EXPECT_EQ(p.text(p.global(1)), "[hey]");
    EXPECT_EQ(p.text(p.global(2)), "[hey]");
    // Equal text but different entries: results are appended without a search for an existing
    // string, so each such call makes the table grow.
    EXPECT_NE(p.global(1).stringIndex, p.global(2).stringIndex);
    EXPECT_EQ(p->strings.size(), stringsBefore + 2);
    EXPECT_STREQ(received<char[64]>("lastStr"), "hey");
    // The pointer of one call passed on to the next.
    EXPECT_EQ(p.global(3).intValue, 42);
    // One chunk comes from ptrArg and one from staticPtr. The str and int results need none.
    EXPECT_EQ(p->chunks.count(), chunksBefore + 2);
}

TEST(DllCall, StdcallPointersAndStrings) {
    Program p(mainWith("Push \"abc\";\nCallDll ptrArgStd;\nPop r0;\nPush \"abc\";\nCallDll strArgStd;\nPop r1;", 4,
                       importTypes("ptr __stdcall ptrArgStd(ptr)") +
                           "__importdllfunction str __stdcall strArgStd(str);\n"));
    p.run();
    ASSERT_EQ(p.global(0).kind, ValueKind::DataChunk);
    // Reads the characters through the returned address, which works while the program and its
    // string table are alive.
    EXPECT_STREQ(static_cast<const char*>(p->chunks.get(p.global(0).chunkIndex).data), "abc");
    ASSERT_EQ(p.global(1).kind, ValueKind::String);
    EXPECT_EQ(p.text(p.global(1)), "[abc]");
}

TEST(DllCall, FunctionComesFromTheFirstLibraryInNameOrder) {
    // Both libraries export doSomething; "/.../dlldemo.dll" sorts first.
    const std::string demo = std::string(GADRY_BINARY_DIR) + "/lib/dlldemo.dll";
    // The types library is declared first in the text, yet dlldemo wins because "d" sorts before
    // "g". The order of declaration does not decide which function is called.
    Program p(mainWith("Push 2;\nPush 3;\nCallDll doSomething;\nPop r0;", 4,
                       importTypes("int __cdecl doSomething(int,int)") + "__importdll \"" + demo + "\";\n"));
    // The printed line tells the two functions apart, since the sum could come from either.
    EXPECT_EQ(stdoutOf([&] { p.run(); }), "Sum : 5");
    EXPECT_EQ(p.global(0).intValue, 5);
}

TEST(DllCall, VoidResultPushesNothing) {
    // The counter belongs to the library and keeps counting through the whole process, so the test
    // looks at the difference. It is copied here, as a reference would follow the new calls.
    int calls = received<int>("voidCalls");
    Program p(mainWith("Push 77;\nPush 9;\nCallDll voidResult;\nCallDll voidResultStd;\nPop r0;", 4,
                       importTypes("void __cdecl voidResult(int)") +
                           "__importdllfunction void __stdcall voidResultStd();\n"));
    p.run();
    EXPECT_EQ(received<int>("voidCalls"), calls + 2);
    EXPECT_EQ(received<int[4]>("lastInt")[0], 9);
    // The 9 was taken as the argument of voidResult. If either call had pushed a result, the pop
    // would take that instead of the 77 beneath.
    EXPECT_EQ(p.global(0).intValue, 77);
}

// The first two cases have an empty Main and still fail, because libraries and functions are
// resolved when the run starts, whether or not they are called. The last one declares intArgs but
// calls another name, which is found out at the call itself.
TEST(DllCall, Errors) {
    struct Case {
        std::string head;
        std::string body;
        const char* message;
    } cases[] = {
        {"__importdll \"no_such_library.dll\";\n", "", "error: load dll 'no_such_library.dll' fail!"},
        {importTypes("int __cdecl noSuchFunction(int)"), "", "error: can't find function 'noSuchFunction' in dll"},
        {importTypes("int __cdecl intArgs(void,int)"), "Push 1;\nPush 2;\nCallDll intArgs;",
         "error: cannot pass void as an argument"},
        {importTypes("int __cdecl intArgs(int,int)"), "CallDll undeclaredFn;",
         "runtime error: can't find the dll func 'undeclaredFn'"},
    };
    for (const Case& c : cases) {
        Program p(mainWith(c.body, 4, c.head));
        EXPECT_EQ(p.runForError(), c.message) << c.head;
        // After an error the program must not count as running.
        EXPECT_FALSE(p->running);
    }
}

TEST(DllCall, TooManyArgumentsAreRefusedAtBinding) {
    std::string args;
    // The loop includes its upper bound and so writes one argument more than allowed: 33 against
    // the limit of 32 in the message. Main is empty, so the refusal cannot come from a call.
    for (int i = 0; i <= MaxDllArguments; ++i) args += i ? ",int" : "int";
    Program p(mainWith("", 4, importTypes("int __cdecl intArgs(" + args + ")")));
    EXPECT_EQ(p.runForError(), "error: dll function 'intArgs' has 33 arguments, a call passes at most 32");
}

TEST(DllCall, LibrariesAreLoadedOnceAndSearchedByEveryProgram) {
    Program first(mainWith("Push 1;\nPush 2;\nCallDll intArgs;\nPop r0;", 4,
                           importTypes("int __cdecl intArgs(int,int)")));
    first.run();
    // Looked up by the name used in the declaration, not by the file that was found for it.
    void* handle = loadedDll(TypesDll);
    ASSERT_NE(handle, nullptr);
    Program second(mainWith("Push 3;\nPush 4;\nCallDll intArgs;\nPop r0;", 4,
                            importTypes("int __cdecl intArgs(int,int)")));
    second.run();
    // The same handle after the second program shows that its declaration used the library already
    // loaded.
    EXPECT_EQ(loadedDll(TypesDll), handle);
    // A program that declares no library finds the function in one another
    // program loaded.
    Program third(mainWith("Push 5;\nPush 6;\nCallDll intArgs;\nPop r0;", 4,
                           "__importdllfunction int __cdecl intArgs(int,int);\n"));
    third.run();
    // The digits 5 and 6 come back as 56, so the call reached the real function with its arguments
    // in order.
    EXPECT_EQ(third.global(0).intValue, 56);
}

// A run from the start binds the functions, while a run that resumes after a Pause does not. The
// stored address is cleared between the two kinds of run to make a new binding visible.
TEST(DllCall, BindingIsRenewedBeforeEveryRunFromTheStart) {
    Program p(mainWith("Push 1;\nPush 2;\nCallDll intArgs;\nPop r0;\nPause;", 4,
                       importTypes("int __cdecl intArgs(int,int)")));
    p.run();  // paused
    // The reference is used across all later runs, so the test relies on binding to fill in this
    // same object.
    DllFunction& f = *p->dllFunctions.at("intArgs");
    void* bound = f.address;
    ASSERT_NE(bound, nullptr);
    p.run();  // resumes, no binding
    // The program has ended by now, so the next run starts over. Without a new binding the address
    // would stay null and the call could not reach the function.
    f.address = nullptr;
    p.run();  // from the start: bound again
    EXPECT_EQ(f.address, bound);
    EXPECT_EQ(p.global(0).intValue, 12);
}
