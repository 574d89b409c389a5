// The sample library: doSomething called from assembly text, and the whole
// conversation of xp_proc with the Open Data Services stand-in.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "../../samples/dlldemo/opends60.h"
#include "HostTestSupport.h"

using namespace hosttest;

namespace {

const std::string LibDir = std::string(GADRY_BINARY_DIR) + "/lib";

// Writes the whole program as text instead of using mainWith. The operands are inserted as they
// are given, so a and b must be valid literals for Push. The first one pushed is the first
// argument of the function.
std::string callDoSomething(const std::string& dll, const char* a, const char* b) {
    return "__importdll \"" + dll + "\";\n__importdllfunction int __cdecl doSomething(int,int);\n" +
           "Var t1;\nVar t2;\nVar t3;\nVar t4;\nVar t5;\nVar t6;\nVar t7;\nVar r0;\nFunc Main\n{\nPush " + a + ";\nPush " + b + ";\nCallDll doSomething;\nPop r0;\nRet 0;\n}\n";
}

} // namespace

TEST(DllDemo, DoSomethingPrintsTheSum) {
    Program p(callDoSomething(LibDir + "/dlldemo.dll", "2", "3"));
    EXPECT_EQ(stdoutOf([&] { p.run(); }), "Sum : 5");
    EXPECT_EQ(p.global(0).intValue, 5);
}

// The largest int plus 1 wraps to the smallest one. The printed sum and the value handed back to
// the script must both show it.
TEST(DllDemo, DoSomethingWrapsAround) {
    Program p(callDoSomething(LibDir + "/dlldemo.dll", "2147483647", "1"));
    EXPECT_EQ(stdoutOf([&] { p.run(); }), "Sum : -2147483648");
    EXPECT_EQ(p.global(0).intValue, INT_MIN);
}

TEST(DllDemo, WindowsNameIsFoundInTheCurrentDirectory) {
    // The working directory belongs to the whole process, so it is saved here and restored for the
    // tests that follow.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(LibDir.c_str()), 0);
    // The name has no directory, so the program is both built and run while the library directory
    // is the current one.
    Program p(callDoSomething("dlldemo.dll", "20", "22"));
    std::string out = stdoutOf([&] { p.run(); });
    // Goes back before the results are checked, so that a failed check cannot leave the process in
    // the other directory.
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(out, "Sum : 42");
    EXPECT_NE(loadedDll("dlldemo.dll"), nullptr);
}

TEST(DllDemo, XpProcConversation) {
    // The functions are fetched by name and called from C++ directly, without a script. RTLD_NOW
    // resolves all functions the library needs at this point, so a missing one shows as a failed
    // load and not in the middle of the conversation.
    void* demo = dlopen((LibDir + "/libdlldemo.so").c_str(), RTLD_NOW);
    ASSERT_NE(demo, nullptr) << dlerror();
    void* ods = dlopen((LibDir + "/libopends60.so").c_str(), RTLD_NOW);
    ASSERT_NE(ods, nullptr) << dlerror();
    // dlsym returns an untyped address. Nothing checks these casts, so the signatures must match
    // the exported functions exactly.
    auto xpProc = reinterpret_cast<int (*)(SRV_PROC*)>(dlsym(demo, "xp_proc"));
    auto conversation = reinterpret_cast<const std::vector<OdsCall>* (*)()>(dlsym(ods, "ods_conversation"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(ods, "ods_reset"));
    ASSERT_TRUE(xpProc && conversation && reset);

    // Starts from an empty record, since the checks below address calls by their position from the
    // first one.
    reset();
    // An invented value that points to no object. The test uses it just for comparison, to see
    // that each recorded call was given the same handle.
    SRV_PROC* handle = reinterpret_cast<SRV_PROC*>(0x5150);
    EXPECT_EQ(xpProc(handle), 0);
    // Refers to the record inside the library, not to a copy, so all checks have to come before
    // the final reset.
    const std::vector<OdsCall>& calls = *conversation();

    // "xp_proc 示例扩展存储过程" and "%d) 由 xp_proc 扩展存储过程生成的示例行集" in GBK.
    const std::string message = "xp_proc \xca\xbe\xc0\xfd\xc0\xa9\xd5\xb9\xb4\xe6\xb4\xa2\xb9\xfd\xb3\xcc";
    auto rowText = [](int i) {
        return std::to_string(i) +
               ") \xd3\xc9 xp_proc \xc0\xa9\xd5\xb9\xb4\xe6\xb4\xa2\xb9\xfd\xb3\xcc\xc9\xfa\xb3\xc9\xb5\xc4\xca\xbe"
               "\xc0\xfd\xd0\xd0\xbc\xaf";
    };

    std::vector<std::string> names;
    for (const OdsCall& c : calls) {
        names.push_back(c.name);
        EXPECT_EQ(c.handle, handle) << c.name;
    }
    // One message, three column descriptions and the data and length of the second column come
    // once, before the rows. With four calls for each of three rows and the closing one this makes
    // 6 + 12 + 1 = 19 calls.
    std::vector<std::string> expected = {"srv_sendmsg", "srv_describe", "srv_describe", "srv_describe",
                                         "srv_setcoldata", "srv_setcollen"};
    for (int i = 0; i < 3; ++i) {
        for (const char* n : {"srv_setcoldata", "srv_setcoldata", "srv_setcollen", "srv_sendrow"}) expected.push_back(n);
    }
    expected.push_back("srv_senddone");
    // Has to stop the test on a mismatch: the checks below index the calls by fixed positions and
    // would read past the end of a shorter list.
    ASSERT_EQ(names, expected);

    // The message: informational, number 0, class 0, state 0, no procedure
    // name, line 0, null-terminated text.
    EXPECT_EQ(calls[0].numbers, (std::vector<long long>{1, 0, 0, 0, 0, 0, -1}));
    EXPECT_FALSE(calls[0].hasPointer);
    EXPECT_EQ(calls[0].text, message);

    // The columns: number, name length, destination type and length, source
    // type and length; no data.
    EXPECT_EQ(calls[1].text, "ID");
    EXPECT_EQ(calls[1].numbers, (std::vector<long long>{1, -1, 52, 2, 52, 2}));
    EXPECT_EQ(calls[2].text, "spName");
    EXPECT_EQ(calls[2].numbers, (std::vector<long long>{2, -1, 47, 25, 47, 0}));
    EXPECT_EQ(calls[3].text, "Text");
    EXPECT_EQ(calls[3].numbers, (std::vector<long long>{3, -1, 47, 255, 47, 0}));
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(calls[i].hasPointer);

    // Column 2 gets its data and its length, 7 for "xp_proc", before the loop, because the name is
    // the same in each row.
    EXPECT_EQ(calls[4].numbers, (std::vector<long long>{2}));
    EXPECT_EQ(calls[5].numbers, (std::vector<long long>{2, 7}));

    // Three rows: the 16-bit counter, the procedure name, the row text.
    for (int i = 0; i < 3; ++i) {
        // Row i starts at position 6 + 4 * i. For i = 2 the counter is call 14, the text length
        // call 16 and the sent row call 17, which leaves 18 for srv_senddone.
        const OdsCall& setId = calls[6 + i * 4];
        const OdsCall& setLen = calls[8 + i * 4];
        const OdsCall& row = calls[9 + i * 4];
        EXPECT_EQ(setId.numbers, (std::vector<long long>{1}));
        // The length counts bytes, not characters: a Chinese character takes two bytes in GBK.
        EXPECT_EQ(setLen.numbers, (std::vector<long long>{3, static_cast<long long>(rowText(i).size())}));
        ASSERT_EQ(row.row.size(), 3u);
        // Takes the first two bytes of the int, which are its low half on a little-endian machine:
        // i = 2 gives the bytes 2 and 0.
        EXPECT_EQ(row.row[0], std::string(reinterpret_cast<const char*>(&i), 2)) << i;  // little-endian short
        EXPECT_EQ(row.row[1], "xp_proc");
        EXPECT_EQ(row.row[2], rowText(i));
    }

    // The end of the results: status 17, command 0, three rows.
    EXPECT_EQ(calls.back().numbers, (std::vector<long long>{17, 0, 3}));
    // Leaves an empty record for whatever uses the library next. The reference calls must not be
    // relied on after this.
    reset();
}
