// MockAutoDiscoveryService is a gMock agent autodiscovery for the tests of
// the service layer: nothing listens; every call returns gMock's default
// (no agent heard, a start that succeeds) until a test sets an action.
//
// Thread-safety: as gMock's mocks: calls may come from any thread;
// expectations are set before the calls they govern.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "discovery/auto_discovery_service.h"

namespace qavo::test {

class MockAutoDiscoveryService : public discovery::AutoDiscoveryService {
 public:
  MOCK_METHOD(std::vector<discovery::DiscoveredAgent>, ListDiscoveredAgents, (), (const, override));
  MOCK_METHOD(Result<void>, Start, (const std::vector<std::string>& interfaces), (override));
  MOCK_METHOD(void, Stop, (), (override));
};

}  // namespace qavo::test
