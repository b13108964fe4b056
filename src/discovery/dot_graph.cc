/*
 * Collects the parts of a graph and writes them in one pass in Text, which changes nothing and can
 * be called repeatedly. Nodes and subgraphs sit in maps, so the order of adding them does not
 * affect the text; edges sit in a list, where it does.
 */
#include "discovery/dot_graph.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>

namespace qavo::discovery {
namespace {

// "[ a=1, b=2 ]"
void AppendAttributeList(std::string& out, const DotAttributes& attributes) {
  out += "[ ";
  const char* separator = "";
  for (const auto& [name, value] : attributes) {
    fmt::format_to(std::back_inserter(out), "{}{}={}", separator, name, value);
    separator = ", ";
  }
  out += " ]";
}

}  // namespace

void DotGraph::AddNode(const std::string& name, DotAttributes attributes) {
  // Replaces the whole attribute set; old and new attributes are not merged.
  nodes_.insert_or_assign(name, std::move(attributes));
}

void DotGraph::AddEdge(const std::string& tail, const std::string& head, DotAttributes attributes) {
  // Equal edges are not merged: two cables between the same machines give two lines.
  edges_.push_back(Edge{tail, head, std::move(attributes)});
}

void DotGraph::AddSubgraph(const std::string& name, DotAttributes attributes) {
  subgraphs_.insert_or_assign(name, std::move(attributes));
}

std::string DotGraph::Text() const {
  std::string out = fmt::format("graph {} {{\n", name_);
  for (const Edge& edge : edges_) {
    fmt::format_to(std::back_inserter(out), "\t{}--{}", edge.tail, edge.head);
    AppendAttributeList(out, edge.attributes);
    out += ";\n";
  }
  for (const auto& [name, attributes] : subgraphs_) {
    fmt::format_to(std::back_inserter(out), "\tsubgraph {} {{\n", name);
    // Attributes are statements here, not a bracketed list. A value may carry more statements:
    // `rank` with the value `same; "A"; "B"` gives the line shown in the header.
    for (const auto& [attribute, value] : attributes)
      fmt::format_to(std::back_inserter(out), "\t{}={};\n", attribute, value);
    out += "\n}\n;\n";
  }
  for (const auto& [name, attributes] : nodes_) {
    fmt::format_to(std::back_inserter(out), "\t{} ", name);
    AppendAttributeList(out, attributes);
    out += ";\n";
  }
  out += "\n}\n";
  return out;
}

}  // namespace qavo::discovery
