// DotGraph writes an undirected graph in the DOT language, laid out the way
// the system's tools print the cabling graph:
//
//   graph G {
//   	"A"--"B" [ fontsize=8, headlabel=... ];
//   	subgraph "AB" {
//   	rank=same; "A"; "B";
//
//   }
//   ;
//   	"A" [ shape=box, style=filled, width=1.5 ];
//
//   }
//
// Edges come in the order they were added, subgraphs and nodes in the byte
// order of their names, attributes in the byte order of theirs. Names and
// values are written verbatim: the caller quotes what needs quotes.
//
// Thread-safety: a plain value.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qavo::discovery {

// Attribute name -> value, in byte order of the names.
using DotAttributes = std::map<std::string, std::string>;

class DotGraph {
 public:
  explicit DotGraph(std::string name) : name_(std::move(name)) {}

  // A node named so replaces the one added before.
  void AddNode(const std::string& name, DotAttributes attributes);
  void AddEdge(const std::string& tail, const std::string& head, DotAttributes attributes);
  // A subgraph named so gets the new attributes; it stays one subgraph.
  void AddSubgraph(const std::string& name, DotAttributes attributes);

  std::string Text() const;

 private:
  struct Edge {
    std::string tail;
    std::string head;
    DotAttributes attributes;
  };

  std::string name_;
  std::vector<Edge> edges_;
  std::map<std::string, DotAttributes> subgraphs_;
  std::map<std::string, DotAttributes> nodes_;
};

}  // namespace qavo::discovery
