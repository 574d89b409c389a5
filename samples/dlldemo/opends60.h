// A small stand-in for the database server's Open Data Services library,
// enough for dlldemo's extended stored procedure to build and run outside
// the server. The server library is imported by ordinal; here each ordinal
// is a named function:
//   42 srv_sendmsg, 7 srv_describe, 46 srv_setcoldata, 45 srv_setcollen,
//   43 srv_sendrow, 41 srv_senddone.
// Every call is recorded, so that a test can read back the whole
// conversation a procedure had with its client.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#  define ODS_API extern "C" __declspec(dllexport)
#else
#  define ODS_API extern "C" __attribute__((visibility("default")))
#endif

typedef struct SrvProc SRV_PROC;
typedef int DBINT;
typedef short DBSMALLINT;
typedef unsigned short DBUSMALLINT;
typedef unsigned char DBTINYINT;
typedef char DBCHAR;

enum {
    SRV_MSG_INFO = 1,
    SRV_NULLTERM = -1,
    SRVCHAR = 47,
    SRVINT2 = 52,
    SRV_DONE_MORE = 0x1,
    SRV_DONE_COUNT = 0x10,
};

ODS_API int srv_sendmsg(SRV_PROC* srvproc, int msgtype, DBINT msgnum, DBTINYINT msgClass, DBTINYINT state,
                        DBCHAR* rpcname, int rpcnamelen, DBUSMALLINT linenum, DBCHAR* message, int msglen);
ODS_API int srv_describe(SRV_PROC* srvproc, int colnumber, DBCHAR* columnName, int namelen, DBINT desttype,
                         DBINT destlen, DBINT srctype, DBINT srclen, void* srcdata);
ODS_API int srv_setcoldata(SRV_PROC* srvproc, int column, void* data);
ODS_API int srv_setcollen(SRV_PROC* srvproc, int column, int len);
ODS_API int srv_sendrow(SRV_PROC* srvproc);
ODS_API int srv_senddone(SRV_PROC* srvproc, DBUSMALLINT status, DBUSMALLINT curcmd, DBINT count);

// One recorded call: its name, the handle, its integer arguments in order
// and, where it takes a text (message, column name), the bytes of that text.
// A row (srv_sendrow) carries the bytes of each described column as they
// stood when the row was sent.
struct OdsCall {
    std::string name;
    SRV_PROC* handle = nullptr;
    std::vector<long long> numbers;
    std::string text;
    bool hasPointer = false;  // the pointer argument (rpcname, srcdata, data) was not null
    std::vector<std::string> row;
};

// The calls recorded since the last reset, in order (C names, so that a
// test can find them with dlsym).
ODS_API const std::vector<OdsCall>* ods_conversation();
ODS_API void ods_reset();
