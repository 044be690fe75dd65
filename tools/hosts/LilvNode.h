#pragma once
// A lilv node owned for a scope, as the kit's LV2 host and the battery's LV2
// driver query the world with them.
#include <lilv/lilv.h>

namespace ovra::hosts {

struct Node {
  explicit Node(LilvNode* n = nullptr) : node(n) {}
  ~Node() { lilv_node_free(node); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  LilvNode* node;
  operator const LilvNode*() const { return node; }
};

}  // namespace ovra::hosts
