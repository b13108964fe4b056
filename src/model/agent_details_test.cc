#include "model/agent_details.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qavo {
namespace {

AgentDetails Details(Platform platform = Platform::UNSUPPORTED, AttributeMap attributes = {}) {
  return AgentDetails::New(AgentID("a1"), platform, std::move(attributes), "10.0.0.1:50051").details;
}

TEST(AgentDetailsTest, NewKeepsTheFields) {
  auto [details, check] = AgentDetails::New(AgentID("a1"), Platform::QCUMP1, {{"k", "v"}}, "10.0.0.1:50051");
  EXPECT_TRUE(check.has_value());
  EXPECT_EQ(details.ID(), AgentID("a1"));
  EXPECT_EQ(details.Platform(), Platform::QCUMP1);
  EXPECT_EQ(details.Address(), "10.0.0.1:50051");
}

TEST(AgentDetailsTest, AttributesAreCheckedByPlatform) {
  struct Case {
    Platform platform;
    AttributeMap attributes;
    std::string error;  // empty when the check passes
  };
  const Case cases[] = {
      {Platform::UNSUPPORTED, {}, ""},
      {Platform::QCUMP1, {}, ""},
      {Platform::QCUMP2, {{"x", "y"}}, ""},
      {Platform::QCUMP2W, {{"power_profile", ""}}, ""},
      {Platform::QCUMP2W,
       {},
       "the 'power_profile' attribute must be exposed for the QCUMP2W platform. Attributes: map[]"},
      {Platform::QCUMP2W,
       {{"zone", "b"}, {"fan", "on"}},
       "the 'power_profile' attribute must be exposed for the QCUMP2W platform. Attributes: map[fan:on zone:b]"},
      {static_cast<Platform>(9), {{"power_profile", "p"}}, "Platform is invalid"},
  };
  for (const Case& c : cases) {
    auto [details, check] = AgentDetails::New(AgentID("a1"), c.platform, c.attributes, "h:1");
    // The record comes back complete even when the check fails.
    EXPECT_EQ(details.Platform(), c.platform);
    if (c.error.empty()) {
      EXPECT_TRUE(check.has_value()) << String(c.platform) << ": " << check.error().message();
    } else {
      ASSERT_FALSE(check.has_value()) << c.error;
      EXPECT_EQ(check.error().message(), c.error);
    }
    EXPECT_EQ(details.IsValid().has_value(), c.error.empty());
  }
}

TEST(AgentDetailsTest, NewAttributesAreNotCheckedWhenSet) {
  AgentDetails details = Details(Platform::QCUMP2W, {{"power_profile", "p1"}});
  details.SetPlatformAttrs(PlatformAttributes(Platform::QCUMP2W, {}));
  EXPECT_FALSE(details.IsValid().has_value());
  details.SetPlatformAttrs(PlatformAttributes(Platform::QCUMP2W, {{"power_profile", "p2"}}));
  EXPECT_TRUE(details.IsValid().has_value());
}

TEST(AgentDetailsTest, CopiesKeepTheFieldsTheyWereMadeWith) {
  AgentDetails original = Details(Platform::QCUMP1, {{"k", "v"}});
  AgentDetails copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  AgentDetails assigned = Details(Platform::QCUMP2);
  assigned = original;

  // A rename or a new platform of the original does not show through them.
  original.SetID(AgentID("renamed"));
  original.SetPlatformAndAttrs(Platform::QCUMP2W, PlatformAttributes(Platform::QCUMP2W, {}));
  for (const AgentDetails* held : {&copy, &assigned}) {
    EXPECT_EQ(held->ID(), AgentID("a1"));
    EXPECT_EQ(held->Platform(), Platform::QCUMP1);
    EXPECT_TRUE(held->IsValid().has_value());
    EXPECT_EQ(held->Clone().details.Address(), "10.0.0.1:50051");
  }
  // Nor does a change of a copy show through the original.
  copy.SetID(AgentID("a2"));
  EXPECT_EQ(original.ID(), AgentID("renamed"));
  EXPECT_EQ(assigned.ID(), AgentID("a1"));
}

TEST(AgentDetailsTest, MovedFromRecordStaysUsable) {
  AgentDetails original = Details(Platform::QCUMP1);
  AgentDetails moved = std::move(original);
  EXPECT_EQ(moved.ID(), AgentID("a1"));
  original.SetID(AgentID("again"));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(original.ID(), AgentID("again"));
}

TEST(AgentDetailsTest, ClonesAreIndependent) {
  AgentDetails original = Details(Platform::QCUMP1, {{"k", "v"}});
  auto [clone, check] = original.Clone();
  EXPECT_TRUE(check.has_value());
  clone.SetID(AgentID("a2"));
  clone.SetPlatform(Platform::QCUMP2);
  EXPECT_EQ(original.ID(), AgentID("a1"));
  EXPECT_EQ(original.Platform(), Platform::QCUMP1);
  EXPECT_EQ(clone.ID(), AgentID("a2"));
  EXPECT_EQ(clone.Address(), original.Address());
}

TEST(AgentDetailsTest, CloneChecksTheAttributesByTheCurrentPlatform) {
  // Attributes made for an unsupported machine pass; once the platform is
  // known to be qcum-p2.2, a clone chooses that platform's check.
  AgentDetails original = Details(Platform::UNSUPPORTED, {});
  original.SetPlatform(Platform::QCUMP2W);
  EXPECT_TRUE(original.IsValid().has_value());
  auto [clone, check] = original.Clone();
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().message(),
            "the 'power_profile' attribute must be exposed for the QCUMP2W platform. Attributes: map[]");
  EXPECT_EQ(clone.Platform(), Platform::QCUMP2W);
}

TEST(AgentDetailsTest, ReadersNeverSeeAPlatformWithoutItsAttributes) {
  // A qcum-p2.2 record must hold a power profile; a qcum-p1 one holds
  // none. Were platform and attributes changed one after the other, a copy
  // or clone taken in between would pair the new platform with the old
  // attributes and fail the qcum-p2.2 check.
  AgentDetails details = Details(Platform::QCUMP1, {});
  std::atomic<bool> done = false;
  std::jthread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2 == 0) {
        details.SetPlatformAndAttrs(Platform::QCUMP2W,
                                    PlatformAttributes(Platform::QCUMP2W, {{"power_profile", std::to_string(i)}}));
      } else {
        details.SetPlatformAndAttrs(Platform::QCUMP1, PlatformAttributes(Platform::QCUMP1, {}));
      }
      details.SetID(AgentID(i % 2 == 0 ? "even" : "odd"));
    }
    done = true;
  });
  std::vector<std::jthread> readers;
  std::atomic<int> mismatches = 0;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&] {
      while (!done) {
        const AgentDetails copy = details;  // NOLINT(performance-unnecessary-copy-initialization): under test
        if (!copy.Clone().check.has_value() || !details.Clone().check.has_value()) ++mismatches;
        const std::string id = copy.ID().String();
        if (id != "a1" && id != "even" && id != "odd") ++mismatches;
      }
    });
  }
  writer.join();
  readers.clear();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace qavo
