// QcuofWriter keeps a partition's QCUoF configuration as files in one
// folder on the user's machine, one JSON file per KXD, which jobs read to
// reach the partition's QCUs. A configuration of fewer than two KXDs goes
// to "<partition>.conf", otherwise KXD i goes to "<partition>_kxd<i>.conf".
// Each file holds the KXD entry in the reply JSON form; existing files of
// the same name are rewritten, new ones get mode 0644 and a new folder
// mode 0755 (both less the process's umask).
//
// A partition id becomes a file name only when it holds no "/", so that
// an id can never write outside the folder.
//
// Thread-safety: a plain value; concurrent writers of one partition race
// on its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
class PartitionConfig;
}  // namespace yorngrpc

namespace qavo::cli {

class QcuofWriter {
 public:
  // Writes one file per KXD entry, in order; the first failure ends the
  // writing and leaves the files written before it. An absent
  // configuration writes nothing.
  Result<void> WriteConfig(std::string_view partition_id, const std::optional<yorngrpc::PartitionConfig>& config) const;

  // Deletes every file the writer gives this partition (and only those:
  // "p10.conf" stays when p1's files go). Fails with "configuration files
  // not found" when there was none, or with the failed deletions' texts,
  // one a line, after trying them all.
  Result<void> DeleteConfig(std::string_view partition_id) const;

  const std::string& directory() const { return directory_; }

 private:
  friend Result<QcuofWriter> NewQcuofWriter(std::string directory);
  explicit QcuofWriter(std::string directory) : directory_(std::move(directory)) {}

  std::string directory_;
};

// The writer of `directory`, which is made (one level) when missing; a
// path that is no folder is refused.
Result<QcuofWriter> NewQcuofWriter(std::string directory);

}  // namespace qavo::cli
