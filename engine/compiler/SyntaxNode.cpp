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
}

void NodeRegistry::remove(SyntaxNode* node) {
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    indexValid_ = false;
}

void runNode(CompileContext& ctx, const char* name) {
    SyntaxNode* node = NodeRegistry::find(name);
    if (!node) fatalError("error: syntax node '%s' not found", name);
    const NestingGuard level(ctx);
    node->generate(ctx);
}

} // namespace GADRY_SCRIPT
