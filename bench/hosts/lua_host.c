/* Benchmark host for Lua 5.4 and LuaJIT (same source, built against each):
 * registers the C function add2(a, b) and runs one script file.
 *
 *   lua_host SCRIPT.lua
 */
#include <stdio.h>

#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"

static int add2(lua_State* L) {
    lua_Integer a = (lua_Integer)luaL_checkinteger(L, 1);
    lua_Integer b = (lua_Integer)luaL_checkinteger(L, 2);
    lua_pushinteger(L, a + b);
    return 1;
}

int main(int argc, char** argv) {
    lua_State* L;
    int rc = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: %s SCRIPT.lua\n", argv[0]);
        return 2;
    }
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "add2", add2);
    if (luaL_dofile(L, argv[1]) != 0) {
        fprintf(stderr, "lua error: %s\n", lua_tostring(L, -1));
        rc = 1;
    }
    fflush(stdout);
    lua_close(L);
    return rc;
}
