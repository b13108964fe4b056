// ListingBytes is the place where the encoded reply of one listing is kept
// once it has been written: the slices of gRPC's buffer that the first write
// filled. Every later reply of the same listing sends those slices by
// reference (gRPC counts the references), so it is neither encoded nor
// copied again, and the bytes live as long as the place or a reply that
// sends them.
//
// Thread-safety: every method may be called from any number of threads at
// once. The place is filled at most once: the first Keep wins, and what it
// kept never changes.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <cstddef>
#include <mutex>
#include <optional>

namespace qavo {

class ListingBytes {
 public:
  // Keeps the slices of `written`, a reference to each rather than a copy,
  // unless bytes are kept already. `written` must not change afterwards,
  // nor may the slices it shares with others.
  void Keep(const grpc::ByteBuffer& written);

  // Whether bytes are kept.
  bool IsKept() const;
  // Makes `buffer` refer to the kept slices; false, leaving it as it is,
  // while nothing is kept.
  bool ShareInto(grpc::ByteBuffer& buffer) const;
  // The number of kept bytes; zero while nothing is kept.
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::optional<grpc::ByteBuffer> kept_;  // guarded by mu_
};

}  // namespace qavo
