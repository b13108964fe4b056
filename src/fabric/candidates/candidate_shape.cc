/*
 * Reads a domain selection held as either a window or a bit mask, and makes single-domain shapes
 * by running the same aligned windows through one domain after another.
 */
#include "fabric/candidates/candidate_shape.h"

#include <bit>
#include <utility>

namespace qavo::fabric {

int DomainSelection::Count() const {
  if (const Window* run = std::get_if<Window>(&domains_)) return run->span;
  return std::popcount(std::get<std::uint64_t>(domains_));
}

std::vector<int> DomainSelection::Indices() const {
  if (const Window* run = std::get_if<Window>(&domains_)) return run->Indices();
  return MaskMembers(std::get<std::uint64_t>(domains_));
}

DomainWindows::DomainWindows(int num_domains, int domain_size, std::vector<int> sizes)
    : num_domains_(num_domains), domain_size_(domain_size), sizes_(std::move(sizes)) {
  if (num_domains_ > 0) windows_ = AlignedWindows(domain_size_, sizes_);
}

std::uint64_t DomainWindows::Count() const {
  if (num_domains_ == 0) return 0;
  // Counts on a fresh enumerator, so progress in Next() does not matter: 2 domains of 4 with sizes
  // 1, 2, 4 give 2 * 7 = 14.
  return static_cast<std::uint64_t>(num_domains_) * AlignedWindows(domain_size_, sizes_).Count();
}

std::optional<CandidateShape> DomainWindows::Next() {
  while (domain_ < num_domains_) {
    if (const std::optional<Window> window = windows_.Next()) {
      return CandidateShape{DomainSelection::Run({domain_, 1}), *window};
    }
    // The spent enumerator is replaced for the next domain; after the last, domain_ stays at
    // num_domains_ and further calls give nothing.
    if (++domain_ < num_domains_) windows_ = AlignedWindows(domain_size_, sizes_);
  }
  return std::nullopt;
}

}  // namespace qavo::fabric
