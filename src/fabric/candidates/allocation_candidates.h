// AllocationCandidates makes the candidate allocations of a cluster one at
// a time, in the order that allocation placement takes them:
//
// 1. For each domain in index order, its aligned windows of 4, 8, 16, 32
//    and 64 QCUs that fit, smaller sizes first.
// 2. With two or more domains, every run of two or more whole consecutive
//    domains: shorter runs first, each length by increasing start.
//
// A candidate comes as its shape; its segments are written out only when
// asked for (Mapping), so a search for one size pays for the positions of
// the candidates of that size only. The sequence counts what it made.
//
// A cluster without domains, or whose domains differ in QCU count or
// topology, offers nothing. The sequence keeps no reference to its cluster.
//
// Thread-safety: a plain value used by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>

#include "fabric/candidates/allocation_mapping.h"
#include "fabric/candidates/candidate_enumeration.h"
#include "fabric/candidates/candidate_shape.h"

namespace qavo::fabric {

class Cluster;

struct AllocationCandidate {
  CandidateShape shape;

  // The number of QCUs.
  int Size() const { return shape.Size(); }

  // One segment per domain in order, each with the shape's positions.
  AllocationMapping Mapping() const;
};

class AllocationCandidates {
 public:
  explicit AllocationCandidates(const Cluster& cluster);

  // The next candidate, or nothing once every candidate was made.
  std::optional<AllocationCandidate> Next();

  // How many candidates Next has made so far.
  std::size_t produced() const { return produced_; }

 private:
  int domain_size_ = 0;
  DomainWindows windows_;
  WindowEnumerator runs_;  // of whole domains
  std::size_t produced_ = 0;
};

}  // namespace qavo::fabric
