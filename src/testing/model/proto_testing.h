// Comparing protocol messages in tests: the expected message is written in
// the text format and compared field by field with protobuf's message
// differencer, which names every difference.
//
// Thread-safety: free functions over the caller's messages; no shared state.
#pragma once

#include <string>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace qavo::fabric_testing {

template <typename Message>
Message ParseText(const std::string& text) {
  Message message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

// Expects `got` to equal the message written as `want_text`.
template <typename Message>
void ExpectSameMessage(const std::string& want_text, const Message& got) {
  std::string difference;
  google::protobuf::util::MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differencer.Compare(ParseText<Message>(want_text), got)) << difference;
}

}  // namespace qavo::fabric_testing
