// The host class registry's exported functions and its lookups.
#include <memory>
#include <string>

#include "compiler/CompileContext.h"
#include "compiler/HostClasses.h"
#include "gadryScript.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace {

// Keeps the host's classes by name in ScriptCompiler's hostClasses table and finds members through
// the chain of parents. A class must be registered before members or a parent can be attached,
// because those steps look it up by name and raise a fatal error if it is absent. Each class holds
// functions and values in separate tables, and the find functions search a class before its
// parent.
std::string textOf(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::shared_ptr<ClassInfo> registeredClass(const std::string& name) {
    auto& classes = ScriptCompiler::instance().hostClasses;
    auto it = classes.find(name);
    return it != classes.end() ? it->second : nullptr;
}

std::shared_ptr<HostMember> makeMember(const std::string& className, const char* resultClass) {
    auto member = std::make_shared<HostMember>();
    member->className = className;
    std::string result = textOf(resultClass);
    // A null or empty result class leaves both return fields as HostMember initialises them.
    if (!result.empty()) {
        member->returnsObject = true;
        member->returnClassName = result;
    }
    return member;
}

// Stores a member function or value on a registered class.
void addMember(const char* className, const char* memberName, const char* resultClass, bool function) {
    std::string name = textOf(className);
    std::shared_ptr<ClassInfo> cls = registeredClass(name);
    if (!cls) fatalError("error: class '%s' not exit", name.c_str());
    auto& table = function ? cls->hostMemberFuncs : cls->hostMemberVals;
    // Adding a name again to the same table replaces its record; a function and a value can share
    // a name.
    table[textOf(memberName)] = makeMember(name, resultClass);
}

template <class Table>
const HostMember* findIn(const Table& table, const std::string& name) {
    auto it = table.find(name);
    return it != table.end() ? it->second.get() : nullptr;
}

} // namespace

const HostMember* findHostMemberFunc(const ClassInfo& cls, const std::string& name) {
    // A parent chain is a list of shared records; walk it without recursion.
    for (const ClassInfo* c = &cls; c != nullptr; c = c->parent.get())
        if (const HostMember* m = findIn(c->hostMemberFuncs, name)) return m;
    return nullptr;
}

const HostMember* findHostMemberVal(const ClassInfo& cls, const std::string& name) {
    for (const ClassInfo* c = &cls; c != nullptr; c = c->parent.get())
        if (const HostMember* m = findIn(c->hostMemberVals, name)) return m;
    return nullptr;
}

// Both tables of one class are searched before its parent, so a child's value hides a parent's
// function of the same name, whereas findHostMemberFunc passes over that value and returns the
// function.
const HostMember* findHostMember(const ClassInfo& cls, const std::string& name) {
    for (const ClassInfo* c = &cls; c != nullptr; c = c->parent.get()) {
        if (const HostMember* m = findIn(c->hostMemberFuncs, name)) return m;
        if (const HostMember* m = findIn(c->hostMemberVals, name)) return m;
    }
    return nullptr;
}

void GADRY_CDECL gadry_registerHostClass(const char* name, unsigned int size) {
    guardedEntry([&] {
        auto cls = std::make_shared<ClassInfo>();
        cls->isHost = true;
        cls->size = static_cast<int32_t>(size);
        // Registering a name again swaps in a fresh record; children linked to the old one still
        // hold it through their parent pointer.
        ScriptCompiler::instance().hostClasses[textOf(name)] = std::move(cls);
    });
}

void GADRY_CDECL gadry_addHostMemberFunc(const char* className, const char* memberName, const char* resultClass) {
    guardedEntry([&] { addMember(className, memberName, resultClass, true); });
}

void GADRY_CDECL gadry_addHostMemberVal(const char* className, const char* memberName, const char* resultClass) {
    guardedEntry([&] { addMember(className, memberName, resultClass, false); });
}

void GADRY_CDECL gadry_setInheritance(const char* parentName, const char* childName) {
    guardedEntry([&] {
        std::string parentText = textOf(parentName);
        std::string childText = textOf(childName);
        std::shared_ptr<ClassInfo> parent = registeredClass(parentText);
        if (!parent) fatalError("error: parent class '%s' not exit", parentText.c_str());
        std::shared_ptr<ClassInfo> child = registeredClass(childText);
        if (!child) fatalError("error: child class '%s' not exit", childText.c_str());
        // A class made its own ancestor would send every lookup round forever.
        for (const ClassInfo* c = parent.get(); c != nullptr; c = c->parent.get())
            if (c == child.get()) fatalError("error: class '%s' can't inherit from itself", childText.c_str());
        // The walk above starts at the parent itself, so naming one class twice is caught too.
        // With B already under A, putting A under B walks from B to A, meets the child and fails
        // before either link changes.
        child->parent = parent;
        parent->child = child;
    });
}

} // namespace GADRY_SCRIPT
