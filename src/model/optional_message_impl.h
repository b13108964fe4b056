// The members of OptionalMessage that need the whole message type. Include
// this only in the one file that instantiates OptionalMessage for a message
// type, after that type's generated header:
//
//   template class OptionalMessage<yorngrpc::AgentSpec>;
//
// Thread-safety: see optional_message.h.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "model/optional_message.h"

namespace qavo {

template <typename Message>
OptionalMessage<Message>::OptionalMessage() noexcept = default;

template <typename Message>
OptionalMessage<Message>::OptionalMessage(std::nullopt_t) noexcept {}

template <typename Message>
OptionalMessage<Message>::OptionalMessage(const Message& message) : message_(std::make_unique<Message>(message)) {}

// Moves the contents into a newly allocated message. The allocation can throw, so this constructor
// is not noexcept, unlike the move from another OptionalMessage.
template <typename Message>
OptionalMessage<Message>::OptionalMessage(Message&& message)
    : message_(std::make_unique<Message>(std::move(message))) {}

template <typename Message>
OptionalMessage<Message>::OptionalMessage(const OptionalMessage& other)
    : message_(other.message_ ? std::make_unique<Message>(*other.message_) : nullptr) {}

// Takes over the pointer, so the message keeps its address and other becomes empty. A moved-from
// std::optional would still report a value.
template <typename Message>
OptionalMessage<Message>::OptionalMessage(OptionalMessage&& other) noexcept = default;

template <typename Message>
OptionalMessage<Message>& OptionalMessage<Message>::operator=(const OptionalMessage& other) {
  // The copy is complete before the old message is released, so a copy that throws leaves the
  // current message in place. Without the check, assigning an object to itself would swap its
  // message for a copy and leave references to it dangling.
  if (this != &other) message_ = other.message_ ? std::make_unique<Message>(*other.message_) : nullptr;
  return *this;
}

template <typename Message>
OptionalMessage<Message>& OptionalMessage<Message>::operator=(OptionalMessage&& other) noexcept = default;

template <typename Message>
OptionalMessage<Message>& OptionalMessage<Message>::operator=(std::nullopt_t) noexcept {
  message_.reset();
  return *this;
}

// Destroying the unique_ptr deletes the message, which does not compile while Message is only
// declared; hence the definition here and not in the class.
template <typename Message>
OptionalMessage<Message>::~OptionalMessage() = default;

template <typename Message>
Message& OptionalMessage<Message>::emplace() {
  // Frees the message held before, so references to it end with this call.
  message_ = std::make_unique<Message>();
  return *message_;
}

template <typename Message>
void OptionalMessage<Message>::reset() noexcept {
  message_.reset();
}

}  // namespace qavo
