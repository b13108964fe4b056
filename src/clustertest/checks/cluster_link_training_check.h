// The link training test of a cluster: every QCU-link of every QCU-link
// domain is trained with the cluster's link-test configuration (not a
// partition's), and a link passes when both of its ends then report
// LINK_STATE_READY.
//
// The QCUs of every machine are attached, torn down, configured (all
// machines at once), put into training and their links brought up domain
// by domain; a domain whose bring-up fails is logged ("link training
// failed") and shows only in its links' results. The test cleans up on
// every way out, in reverse order of arrangement: each judged link is torn
// down, the QCUs are torn down and every machine whose attach was tried is
// detached. With OVERRIDE_LINK_TUNING_DEBUG on, the links and the QCUs'
// configuration stay for inspection; the QCUs are still detached. The
// clean-up uses the test's context, so after a stop it leaves the machines
// as they are.
//
// Failed attaches and QCU teardowns are written to standard error, as the
// fabric tests' progress is.
//
// Thread-safety: tests on one fabric core must not share machines.
#pragma once

#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "fabric/links/qcu_link_result.h"
#include "logging/logger.h"
#include "yorn/links/qcu_link_training.h"
#include "yorn/yorn.h"

namespace qavo {

struct LinkTrainingTestResult {
  std::vector<fabric::QcuLinkResult> failed;
  std::vector<fabric::QcuLinkResult> passed;
};

// The errors that end the test pass through unchanged, so that a
// cancelled agent call stays recognisable as the run's stop: the attach,
// the first error of the configure step, the training and the link-status
// read. The links' bring-up uses `trainer`; its failures go to `log`.
Result<LinkTrainingTestResult> TestLinkCluster(const Context& ctx, Yorn& yorn, const QcuLinkTrainer& trainer,
                                               const Logger& log, const fabric::Cluster& cluster);

}  // namespace qavo
