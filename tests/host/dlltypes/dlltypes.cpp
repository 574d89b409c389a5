// A test library for DLL calls: one function per argument and result type,
// in both calling conventions. Each function records what it received in
// exported variables, so a test can check the exact bits that arrived.
#include <cstdint>
#include <cstdio>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))
#if defined(__i386__)
#  define STDCALL __attribute__((stdcall))
#else
#  define STDCALL
#endif

#define VISIBLE __attribute__((visibility("default")))
extern "C" {
VISIBLE int lastInt[4];
VISIBLE long long lastInt64;
VISIBLE int lastChar;  // the char argument, as the callee saw it
VISIBLE int lastWchar;
VISIBLE double lastDouble;
VISIBLE float lastFloat;
VISIBLE void* lastPtr;
VISIBLE char lastStr[64];
VISIBLE int voidCalls;
}

EXPORT int intArgs(int a, int b) {
    lastInt[0] = a;
    lastInt[1] = b;
    return a * 10 + b;
}
EXPORT STDCALL int intArgsStd(int a, int b) {
    lastInt[2] = a;
    lastInt[3] = b;
    return a * 100 + b;
}

EXPORT long long int64Arg(long long v) {
    lastInt64 = v;
    return v;
}
EXPORT STDCALL long long int64ArgStd(long long v) {
    lastInt64 = v;
    return v;
}
// 0x1'0000'0007 + v: the low 32 bits are v + 7.
EXPORT long long int64Wide(int v) { return 0x100000007LL + v; }

EXPORT int charArg(char c) {
    lastChar = static_cast<signed char>(c);
    return lastChar;
}
EXPORT STDCALL char charResultStd(int v) { return static_cast<char>(v); }
EXPORT char charResult(int v) { return static_cast<char>(v); }

EXPORT int wcharArg(unsigned short w) {
    lastWchar = w;
    return w;
}
EXPORT unsigned short wcharResult(int v) { return static_cast<unsigned short>(v); }
EXPORT STDCALL unsigned short wcharResultStd(int v) { return static_cast<unsigned short>(v); }

EXPORT double doubleArgs(double a, double b) {
    lastDouble = a;
    return a / b;
}
EXPORT STDCALL double doubleArgsStd(double a, double b) {
    lastDouble = b;
    return a - b;
}

EXPORT float floatArgs(float a, float b) {
    lastFloat = a;
    return a * b;
}
EXPORT STDCALL float floatArgsStd(float a, float b) {
    lastFloat = b;
    return a - b;
}

EXPORT void* ptrArg(void* p) {
    lastPtr = p;
    return p;
}
EXPORT STDCALL void* ptrArgStd(void* p) {
    lastPtr = p;
    return p;
}
EXPORT void* staticPtr() {
    static int cell = 42;
    return &cell;
}
EXPORT int readInt(void* p) { return *static_cast<int*>(p); }

EXPORT const char* strArg(const char* s) {
    std::snprintf(lastStr, sizeof lastStr, "%s", s ? s : "(null)");
    static char buffer[80];
    std::snprintf(buffer, sizeof buffer, "[%s]", s ? s : "(null)");
    return buffer;
}
EXPORT STDCALL const char* strArgStd(const char* s) { return strArg(s); }
EXPORT int strLength(const char* s) { return static_cast<int>(std::strlen(s)); }

EXPORT void voidResult(int v) {
    ++voidCalls;
    lastInt[0] = v;
}
EXPORT STDCALL void voidResultStd() { ++voidCalls; }

// Arguments beyond the registers: ints and doubles interleaved.
EXPORT double manyArgs(int a, double b, int c, double d, int e, double f, int g, double h, int i, double j, int k,
                       double l, int m, double n, int o, double p, char q, float r) {
    return a + b + c + d + e + f + g + h + i + j + k + l + m + n + o + p + q + r;
}

// Also exported by dlldemo: binding takes it from the library whose name
// comes first.
EXPORT int doSomething(int a, int b) { return a * 1000 + b; }
