// CandidateShape says which QCUs a candidate of a cluster's listings takes
// without writing them out: the same window of positions in each of its
// domains, the domains in segment order. A candidate inside one domain has
// that one domain; a candidate over several takes each of them whole. A
// search compares a shape's size and segment count with the request first
// and writes out only the candidates that may pass, so skipping a candidate
// costs no copy of its positions.
//
// DomainWindows makes the shapes that lie inside one domain each, which
// both listings begin with.
//
// Thread-safety: plain values used by one thread at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "fabric/candidates/candidate_enumeration.h"

namespace qavo::fabric {

// The domains of a candidate: a run of consecutive indices, or the members
// of a bit mask in increasing order.
class DomainSelection {
 public:
  static DomainSelection Run(Window run) { return DomainSelection(run); }
  static DomainSelection Members(std::uint64_t mask) { return DomainSelection(mask); }

  int Count() const;
  // The domain indices, in segment order.
  std::vector<int> Indices() const;
  // Whether `holds(index)` is true of every domain, asked in segment order
  // up to the first that it is not, without listing them.
  template <typename Predicate>
  bool AllOf(Predicate&& holds) const;

 private:
  explicit DomainSelection(std::variant<Window, std::uint64_t> domains) : domains_(domains) {}

  std::variant<Window, std::uint64_t> domains_;
};

template <typename Predicate>
bool DomainSelection::AllOf(Predicate&& holds) const {
  if (const Window* run = std::get_if<Window>(&domains_)) {
    for (int domain = run->start; domain < run->start + run->span; ++domain) {
      if (!holds(domain)) return false;
    }
    return true;
  }
  for (std::uint64_t rest = std::get<std::uint64_t>(domains_); rest != 0; rest &= rest - 1) {
    if (!holds(std::countr_zero(rest))) return false;
  }
  return true;
}

struct CandidateShape {
  DomainSelection domains;
  Window positions;  // the positions taken in every domain

  int Size() const { return domains.Count() * positions.span; }
  int SegmentCount() const { return domains.Count(); }
};

// The aligned windows of each of `sizes` (ascending) inside each of
// `num_domains` domains of `domain_size` positions: domain by domain in
// index order, smaller sizes first within a domain.
class DomainWindows {
 public:
  DomainWindows() = default;
  DomainWindows(int num_domains, int domain_size, std::vector<int> sizes);

  std::optional<CandidateShape> Next();
  // How many shapes it gives from its start.
  std::uint64_t Count() const;

 private:
  int num_domains_ = 0;
  int domain_size_ = 0;
  std::vector<int> sizes_;
  int domain_ = 0;  // the domain whose windows `windows_` makes
  WindowEnumerator windows_;
};

}  // namespace qavo::fabric
