#include "compiler/SyntaxNode.h"
#include "compiler/NestingGuard.h"

#include <algorithm>

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

SyntaxNode::SyntaxNode(std::string name) : name_(std::move(name)) { NodeRegistry::instance().add(this); }

SyntaxNode::~SyntaxNode() { NodeRegistry::instance().remove(this); }

NodeRegistry& NodeRegistry::instance() {
    static NodeRegistry registry;
    return registry;
}

SyntaxNode* NodeRegistry::find(std::string_view name) {
    for (SyntaxNode* node : instance().nodes_)
        if (node->name() == name) return node;
    return nullptr;
}

void NodeRegistry::add(SyntaxNode* node) { nodes_.push_back(node); }

void NodeRegistry::remove(SyntaxNode* node) {
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
}

void runNode(CompileContext& ctx, const char* name) {
    SyntaxNode* node = NodeRegistry::find(name);
    if (!node) fatalError("error: syntax node '%s' not found", name);
    const NestingGuard level(ctx);
    node->generate(ctx);
}

} // namespace GADRY_SCRIPT
