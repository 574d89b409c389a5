// dlldemo: a small shared library beside the engine. doSomething is the kind
// of function a script imports with __importdll / __importdllfunction;
// xp_proc is an extended stored procedure for a database server, written
// against the server's Open Data Services library.
#include <cstdio>
#include <cstring>

#include "opends60.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  define DLLDEMO_API extern "C" __declspec(dllexport)

// Success for every reason code; nothing else to do.
BOOL APIENTRY DllMain(HMODULE, DWORD, LPVOID) { return TRUE; }
#else
#  define DLLDEMO_API extern "C" __attribute__((visibility("default")))
#endif

// Prints "Sum : <a + b>" (no line end) and returns the sum; a sum beyond 32
// bits wraps around.
DLLDEMO_API int doSomething(int a, int b) {
    int sum = static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
    std::printf("Sum : %d", sum);
    return sum;
}

// The texts are GBK (code page 936) bytes and go to the client unchanged.
// "%s 示例扩展存储过程"
static const char MessageFormat[] = "%s \xca\xbe\xc0\xfd\xc0\xa9\xd5\xb9\xb4\xe6\xb4\xa2\xb9\xfd\xb3\xcc";
// "%d) 由 %s 扩展存储过程生成的示例行集"
static const char RowFormat[] =
    "%d) \xd3\xc9 %s \xc0\xa9\xd5\xb9\xb4\xe6\xb4\xa2\xb9\xfd\xb3\xcc\xc9\xfa\xb3\xc9\xb5\xc4\xca\xbe\xc0\xfd\xd0\xd0\xbc\xaf";

// Sends an informational message, then a result set of three columns (ID,
// spName, Text) and three rows, then the end of the results.
DLLDEMO_API int xp_proc(SRV_PROC* srvproc) {
    char spName[25];
    char spText[255];
    std::strcpy(spName, "xp_proc");
    std::snprintf(spText, sizeof spText, MessageFormat, spName);
    srv_sendmsg(srvproc, SRV_MSG_INFO, 0, 0, 0, nullptr, 0, 0, spText, SRV_NULLTERM);

    char colName[25];
    std::strcpy(colName, "ID");
    srv_describe(srvproc, 1, colName, SRV_NULLTERM, SRVINT2, 2, SRVINT2, 2, nullptr);
    std::strcpy(colName, "spName");
    srv_describe(srvproc, 2, colName, SRV_NULLTERM, SRVCHAR, 25, SRVCHAR, 0, nullptr);
    char textColName[255];
    std::strcpy(textColName, "Text");
    srv_describe(srvproc, 3, textColName, SRV_NULLTERM, SRVCHAR, 255, SRVCHAR, 0, nullptr);

    srv_setcoldata(srvproc, 2, spName);
    srv_setcollen(srvproc, 2, static_cast<int>(std::strlen(spName)));

    short i = 0;
    for (i = 0; i < 3; ++i) {
        srv_setcoldata(srvproc, 1, &i);
        std::snprintf(spText, sizeof spText, RowFormat, i, spName);
        srv_setcoldata(srvproc, 3, spText);
        srv_setcollen(srvproc, 3, static_cast<int>(std::strlen(spText)));
        srv_sendrow(srvproc);
    }

    srv_senddone(srvproc, SRV_DONE_MORE | SRV_DONE_COUNT, 0, i);
    return 0;
}
