// Syntax nodes: stateless singletons, one per construct, found by name.
//
// A node is a class derived from SyntaxNode whose one object is defined at
// namespace scope in its .cpp file; its constructor registers it:
//
//     namespace {
//     class IfNode : public SyntaxNode {
//     public:
//         IfNode() : SyntaxNode("if") {}
//         void generate(CompileContext& ctx) override { ... }
//     } ifNode;
//     }
//
// Other code reaches it with NodeRegistry::find("if") or runNode(ctx, "if");
// the compiler's own parsers name the nodes they run through the NodeRef
// objects in namespace Nodes, which find their node once per change of the
// node list instead of at every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler/NameHash.h"

namespace GADRY_SCRIPT {

class CompileContext;

class SyntaxNode {
public:
    // Registers the node under name.
    explicit SyntaxNode(std::string name);
    virtual ~SyntaxNode();
    SyntaxNode(const SyntaxNode&) = delete;
    SyntaxNode& operator=(const SyntaxNode&) = delete;

    const std::string& name() const { return name_; }
    // Parses one construct from the context's tokens and creates its code lines.
    virtual void generate(CompileContext& ctx) = 0;

private:
    std::string name_;
};

// The process-wide list of nodes in registration order.
class NodeRegistry {
public:
    static NodeRegistry& instance();
    // The first node whose name equals name exactly, or null.
    static SyntaxNode* find(std::string_view name);
    void add(SyntaxNode* node);
    void remove(SyntaxNode* node);
    // Counts the changes of the node list.
    uint64_t generation() const { return generation_; }
    const std::vector<SyntaxNode*>& nodes() const { return nodes_; }

private:
    NodeRegistry() = default;
    std::vector<SyntaxNode*> nodes_;
    // Name index over nodes_ (the names stay put while their nodes live),
    // made again after every change.
    std::unordered_map<std::string_view, SyntaxNode*, NameHash> index_;
    bool indexValid_ = false;
    uint64_t generation_ = 0;
};

// Runs the node of that name on the context. A name without a node is a
// fatal error ("error: syntax node '%s' not found"), which only happens when
// a part of the compiler is missing.
void runNode(CompileContext& ctx, const char* name);

// A node named once: the node found under the name, looked up again only
// after the node list has changed (nodes come and go as their objects are
// made and destroyed). Objects of this class live at namespace scope and are
// made before any dynamic initialisation (the constructor is constexpr).
class NodeRef {
public:
    explicit constexpr NodeRef(const char* name) noexcept : name_(name) {}
    NodeRef(const NodeRef&) = delete;
    NodeRef& operator=(const NodeRef&) = delete;

    const char* name() const noexcept { return name_; }
    // The node of that name now, or null.
    SyntaxNode* node() const {
        const uint64_t generation = NodeRegistry::instance().generation();
        if (generation != generation_) {
            node_ = NodeRegistry::find(name_);
            generation_ = generation;
        }
        return node_;
    }

private:
    const char* name_;
    mutable SyntaxNode* node_ = nullptr;
    mutable uint64_t generation_ = UINT64_MAX;
};

// Runs the named node, as runNode(ctx, node.name()) does.
void runNode(CompileContext& ctx, const NodeRef& node);

// The nodes the parsers run.
namespace Nodes {
extern NodeRef Assign;
extern NodeRef Block;
extern NodeRef CallStatement;
extern NodeRef ClassMember;
extern NodeRef ClassVal;
extern NodeRef Expression;
extern NodeRef FuncCall;
extern NodeRef Identifier;
extern NodeRef Statement;
extern NodeRef Func;
extern NodeRef New;
extern NodeRef Var;
} // namespace Nodes

} // namespace GADRY_SCRIPT
