// Checks that the client API schema files declare what their contract says:
// the counts of types and methods, the reservations, and the field names
// and numbers that are easy to get wrong.
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "version.pb.h"

namespace qavo {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using ::testing::ElementsAre;

// Tallies for one schema file. Addition happens in place through CountNested, so the fields start
// at zero.
struct TypeCounts {
  int enums = 0;
  int messages = 0;  // map entries included
  int methods = 0;
  // Compares the three counts together, so one EXPECT_EQ covers a file; the test prints them
  // itself on a mismatch.
  bool operator==(const TypeCounts&) const = default;
};

// Counts the type itself and then descends into its nested types. A map field adds one to the
// messages, because protobuf declares a hidden nested entry type for it: a message with one map
// and one nested message counts as 3.
void CountNested(const Descriptor& type, TypeCounts& counts) {
  ++counts.messages;
  counts.enums += type.enum_type_count();
  for (int i = 0; i < type.nested_type_count(); ++i) CountNested(*type.nested_type(i), counts);
}

// Enumerations sit at two levels: those at the top of the file are taken here, those inside
// messages by CountNested. Methods are summed over the file's services.
TypeCounts CountsOf(const FileDescriptor& file) {
  TypeCounts counts{.enums = file.enum_type_count()};
  for (int i = 0; i < file.message_type_count(); ++i) CountNested(*file.message_type(i), counts);
  for (int i = 0; i < file.service_count(); ++i) counts.methods += file.service(i)->method_count();
  return counts;
}

// Looks in the pool where generated code registers its schemas, by the name the file had when it
// was compiled. Descriptors there live as long as the program, so the reference stays valid.
const FileDescriptor& File(std::string_view name) {
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(std::string(name));
  EXPECT_NE(file, nullptr) << name;
  return *file;
}

TEST(ClientApiSchemaTest, FilesDeclareTheirTypesAndMethods) {
  struct Case {
    std::string_view file;
    TypeCounts want;
    std::vector<std::string_view> imports;
  };
  // The counts are exact, so adding a message, a map field or a method to a schema means changing
  // its row here.
  const Case kCases[] = {
      {"qavouser.proto", {.enums = 6, .messages = 40, .methods = 11}, {"google/protobuf/timestamp.proto"}},
      {"qavoadmin.proto",
       {.enums = 4, .messages = 61, .methods = 24},
       {"common.proto", "qavouser.proto", "google/protobuf/timestamp.proto"}},
      {"qavodiag.proto", {.enums = 0, .messages = 38, .methods = 14}, {"yorn.proto"}},
  };
  int methods = 0;
  for (const auto& c : kCases) {
    const FileDescriptor& file = File(c.file);
    EXPECT_EQ(file.package(), "yorngrpc");
    const TypeCounts counts = CountsOf(file);
    EXPECT_EQ(counts, c.want) << c.file << ": " << counts.enums << " enums, " << counts.messages << " messages, "
                              << counts.methods << " methods";
    // The views point at names held by the descriptors, so they outlive this loop. The comparison
    // below is ordered: imports must be listed as the schema file lists them.
    std::vector<std::string_view> imports;
    for (int i = 0; i < file.dependency_count(); ++i) imports.push_back(file.dependency(i)->name());
    EXPECT_EQ(imports, c.imports) << c.file;
    methods += counts.methods;
  }
  // The three files above give 11 + 24 + 14 = 49 methods, so version.proto has to bring exactly
  // one to reach 50.
  methods += CountsOf(File("version.proto")).methods;
  EXPECT_EQ(methods, 50);
}

TEST(ClientApiSchemaTest, ReservesDroppedFieldsAndValues) {
  struct Case {
    const Descriptor* type;
    int number;
    std::string_view name;  // empty when only the number is reserved
  };
  // A reservation stops a dropped number or name from being declared again. Reusing a number would
  // make an older peer read the new field's bytes as the old field.
  const Case kCases[] = {
      {yorngrpc::AgentSpec::descriptor(), 1, ""},
      {yorngrpc::CreateClusterRequest::descriptor(), 1, "cluster"},
      {yorngrpc::ListAllPartitionsReply::descriptor(), 1, "allocation_partitions"},
      {yorngrpc::DiagGetGatewayStatusReply::Agent::descriptor(), 4, "driver_loaded"},
      {yorngrpc::CreatePartitionRequest::descriptor(), 1, "partition"},
      {yorngrpc::CreatePartitionReply::descriptor(), 2, "partition_config"},
      {yorngrpc::GetPartitionStatusReply::descriptor(), 2, "qcuof_config"},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(c.type->IsReservedNumber(c.number)) << c.type->full_name();
    // The count is checked as well as the name, so a type reserving a second name fails.
    // AgentSpec, whose name is empty here, must reserve none.
    EXPECT_EQ(c.type->reserved_name_count(), c.name.empty() ? 0 : 1) << c.type->full_name();
    if (!c.name.empty()) {
      EXPECT_TRUE(c.type->IsReservedName(std::string(c.name))) << c.type->full_name();
    }
  }
  // Enumerations carry their own reservations. Three declared values remain beside the reserved
  // number 1.
  const auto* topology = yorngrpc::GatewayLinkDomainTopologyType_descriptor();
  EXPECT_TRUE(topology->IsReservedNumber(1));
  EXPECT_TRUE(topology->IsReservedName("GWLD_TT_LINE"));
  EXPECT_EQ(topology->value_count(), 3);
}

TEST(ClientApiSchemaTest, ContractSpellingsAndNumbers) {
  struct Case {
    const Descriptor* type;
    std::string_view field;
    int number;
  };
  // Several fields numbered 2 follow a reserved 1 in the test above, such as "requirements",
  // "partitions" and "host"; moving them down to 1 would break the wire format. "Spec" and
  // "agents_ids" look like slips, but the names are part of the contract, as they appear in the
  // JSON forms.
  const Case kCases[] = {
      {yorngrpc::CreateUserReply::descriptor(), "Spec", 3},
      {yorngrpc::ListDiscoveredClustersRequest::descriptor(), "agents_ids", 1},
      {yorngrpc::RenameAgentReply::descriptor(), "new_agent_id", 2},
      {yorngrpc::CreateClusterRequest::descriptor(), "requirements", 2},
      {yorngrpc::ListAllPartitionsReply::descriptor(), "partitions", 2},
      {yorngrpc::DiagGetQcuAttributesReply::descriptor(), "qcu_attributes", 2},
      {yorngrpc::AgentSpec::descriptor(), "host", 2},
      {yorngrpc::PartitionConfig::descriptor(), "qculink_routing_type", 2},
      {yorngrpc::PartitionConfig::Kxd::descriptor(), "devices", 2},
  };
  for (const auto& c : kCases) {
    const auto* field = c.type->FindFieldByName(std::string(c.field));
    // This has to end the test, since the next line reads through the pointer.
    ASSERT_NE(field, nullptr) << c.type->full_name() << "." << c.field;
    EXPECT_EQ(field->number(), c.number) << c.type->full_name() << "." << c.field;
  }

  const auto* request = yorngrpc::CreateAllocationRequest::descriptor();
  // Counts only oneofs written in the schema, not the hidden ones protobuf makes for optional
  // fields. Real ones come first, so index 0 is valid and is the declared one.
  ASSERT_EQ(request->real_oneof_decl_count(), 1);
  EXPECT_EQ(request->oneof_decl(0)->name(), "method");
  EXPECT_EQ(request->oneof_decl(0)->field_count(), 2);
}

TEST(ClientApiSchemaTest, ServicesListTheirMethodsInOrder) {
  const auto method_names = [](const google::protobuf::ServiceDescriptor& service) {
    std::vector<std::string> names;
    for (int i = 0; i < service.method_count(); ++i) names.push_back(service.method(i)->name());
    return names;
  };
  // ElementsAre demands the same names in the same order with nothing extra. The list has 11
  // entries, the method count expected for qavouser.proto above, so no other service in that file
  // has methods.
  EXPECT_THAT(method_names(*yorngrpc::UserSpec::descriptor()->file()->FindServiceByName("UserService")),
              ElementsAre("FindPartitions", "ListPartitions", "ListQCUAttributes", "CreatePartition", "RemovePartition",
                          "ResetPartition", "GetPartitionQcuofConfig", "GetPartitionStatus", "StopPartitionOperation",
                          "ListUserAllocations", "ChangeUserConfig"));
  // The lookup takes the full name: package, service, method. The request and reply types do not
  // follow the method's name, which is why they are checked here.
  const auto* list_user_allocations =
      DescriptorPool::generated_pool()->FindMethodByName("yorngrpc.UserService.ListUserAllocations");
  ASSERT_NE(list_user_allocations, nullptr);
  EXPECT_EQ(list_user_allocations->input_type()->full_name(), "yorngrpc.ListAllocationsRequest");
  EXPECT_EQ(list_user_allocations->output_type()->full_name(), "yorngrpc.ListAllocationsReply");
}

}  // namespace
}  // namespace qavo
