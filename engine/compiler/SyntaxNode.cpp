#include "compiler/SyntaxNode.h"
#include "compiler/NestingGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

SyntaxNode::SyntaxNode(std::string name) : name_(std::move(name)) { NodeRegistry::instance().add(this); }

SyntaxNode::~SyntaxNode() { NodeRegistry::instance().remove(this); }

NodeRegistry& NodeRegistry::instance() {
    static NodeRegistry registry;
    return registry;
}

SyntaxNode* NodeRegistry::find(std::string_view name) {
    NodeRegistry& registry = instance();
    if (!registry.indexValid_) {
        // The first node of each name, as the walk in registration order finds it.
        registry.index_.clear();
        for (SyntaxNode* node : registry.nodes_) registry.index_.emplace(std::string_view(node->name()), node);
        registry.indexValid_ = true;
    }
    auto found = registry.index_.find(name);
    return found != registry.index_.end() ? found->second : nullptr;
}

void NodeRegistry::add(SyntaxNode* node) {
    nodes_.push_back(node);
    indexValid_ = false;
    ++generation_;
}

void NodeRegistry::remove(SyntaxNode* node) {
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    indexValid_ = false;
    ++generation_;
}

namespace {

// The nodes the last names were found as. Callers name nodes by string
// literals, so an entry is looked up by the name's address; its text is
// compared as well (an address may hold another text by now), and the
// entry counts only for the node list it was found in.
struct NodeLookup {
    const char* name = nullptr;
    SyntaxNode* node = nullptr;
    uint64_t generation = 0;
};

SyntaxNode* findNode(const char* name) {
    // The names' addresses lie close together: they are spread over the
    // entries by a multiplicative hash, not by their low bits.
    static NodeLookup lookups[256];
    const uint64_t generation = NodeRegistry::instance().generation();
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull;
    NodeLookup& entry = lookups[h >> 56];
    if (entry.name == name && entry.generation == generation && entry.node != nullptr &&
        std::strcmp(entry.node->name().c_str(), name) == 0)
        return entry.node;
    SyntaxNode* node = NodeRegistry::find(name);
    entry.name = name;
    entry.node = node;
    entry.generation = generation;
    return node;
}

} // namespace

void runNode(CompileContext& ctx, const char* name) {
    SyntaxNode* node = findNode(name);
    if (!node) fatalError("error: syntax node '%s' not found", name);
    const NestingGuard level(ctx);
    node->generate(ctx);
}

void runNode(CompileContext& ctx, const NodeRef& ref) {
    SyntaxNode* node = ref.node();
    if (!node) fatalError("error: syntax node '%s' not found", ref.name());
    const NestingGuard level(ctx);
    node->generate(ctx);
}

namespace Nodes {
NodeRef Assign("Assign");
NodeRef Block("Block");
NodeRef CallStatement("CallStatement");
NodeRef ClassMember("ClassMember");
NodeRef ClassVal("ClassVal");
NodeRef Expression("Expression");
NodeRef FuncCall("FuncCall");
NodeRef Identifier("Identifier");
NodeRef Statement("Statement");
NodeRef Func("func");
NodeRef New("new");
NodeRef Var("var");
} // namespace Nodes

} // namespace GADRY_SCRIPT
