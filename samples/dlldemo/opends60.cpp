/*
 * Records Open Data Services calls in memory instead of sending anything to a client. Each srv_
 * function appends one entry to a process-wide call list; those that describe a column or set its
 * data or length also update a column table, which srv_sendrow reads to copy out a row. A caller
 * inspects the list through ods_conversation and empties both with ods_reset.
 */
#include "opends60.h"

#include <cstring>
#include <map>

namespace {

struct Column {
    std::string name;
    int destType = 0;
    int destLength = 0;
    int sourceType = 0;
    int sourceLength = 0;
    const void* data = nullptr;
    int length = -1;  // set by srv_setcollen; -1 until then
};

struct Server {
    std::vector<OdsCall> calls;
    std::map<int, Column> columns;
};

Server& server() {
    static Server s;
    return s;
}

// The returned reference lets the caller fill in the rest of the entry; it holds only until the
// next record call, since push_back may move the elements.
OdsCall& record(const char* name, SRV_PROC* handle, std::vector<long long> numbers) {
    OdsCall call;
    call.name = name;
    call.handle = handle;
    call.numbers = std::move(numbers);
    server().calls.push_back(std::move(call));
    return server().calls.back();
}

std::string textOf(const char* text, int length) {
    if (text == nullptr) return std::string();
    if (length < 0) return std::string(text);
    return std::string(text, static_cast<size_t>(length));
}

// The bytes a column holds now: fixed-size types by their size, character
// data by the length last set (the described source length before that).
std::string columnBytes(const Column& c) {
    if (c.data == nullptr) return std::string();
    const char* bytes = static_cast<const char*>(c.data);
    if (c.sourceType == SRVINT2) return std::string(bytes, 2);
    // In xp_proc, column 2 is described with 25 bytes and then set to length 7, so the row holds
    // just "xp_proc".
    int length = c.length >= 0 ? c.length : c.sourceLength;
    return std::string(bytes, static_cast<size_t>(length));
}

} // namespace

int srv_sendmsg(SRV_PROC* srvproc, int msgtype, DBINT msgnum, DBTINYINT msgClass, DBTINYINT state, DBCHAR* rpcname,
                int rpcnamelen, DBUSMALLINT linenum, DBCHAR* message, int msglen) {
    OdsCall& c = record("srv_sendmsg", srvproc, {msgtype, msgnum, msgClass, state, rpcnamelen, linenum, msglen});
    c.hasPointer = rpcname != nullptr;
    c.text = textOf(message, msglen);
    return 0;
}

int srv_describe(SRV_PROC* srvproc, int colnumber, DBCHAR* columnName, int namelen, DBINT desttype, DBINT destlen,
                 DBINT srctype, DBINT srclen, void* srcdata) {
    OdsCall& c = record("srv_describe", srvproc, {colnumber, namelen, desttype, destlen, srctype, srclen});
    c.hasPointer = srcdata != nullptr;
    c.text = textOf(columnName, namelen);
    Column& col = server().columns[colnumber];
    // Describing a column again drops its earlier data and puts its length back to -1.
    col = Column{};
    col.name = c.text;
    col.destType = desttype;
    col.destLength = destlen;
    col.sourceType = srctype;
    col.sourceLength = srclen;
    col.data = srcdata;
    return colnumber;
}

int srv_setcoldata(SRV_PROC* srvproc, int column, void* data) {
    OdsCall& c = record("srv_setcoldata", srvproc, {column});
    c.hasPointer = data != nullptr;
    // Only the pointer is kept; the bytes are read at srv_sendrow, so the buffer must live until
    // then.
    server().columns[column].data = data;
    return 1;
}

int srv_setcollen(SRV_PROC* srvproc, int column, int len) {
    record("srv_setcollen", srvproc, {column, len});
    server().columns[column].length = len;
    return 1;
}

int srv_sendrow(SRV_PROC* srvproc) {
    OdsCall& c = record("srv_sendrow", srvproc, {});
    // The map iterates by column number, so fields come out in that order however the columns were
    // described.
    for (const auto& entry : server().columns) c.row.push_back(columnBytes(entry.second));
    return 1;
}

int srv_senddone(SRV_PROC* srvproc, DBUSMALLINT status, DBUSMALLINT curcmd, DBINT count) {
    record("srv_senddone", srvproc, {status, curcmd, count});
    return 1;
}

const std::vector<OdsCall>* ods_conversation() { return &server().calls; }

void ods_reset() {
    server().calls.clear();
    server().columns.clear();
}
