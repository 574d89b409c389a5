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
// Other code reaches it with NodeRegistry::find("if") or runNode(ctx, "if").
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

} // namespace GADRY_SCRIPT
