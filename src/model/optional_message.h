// OptionalMessage<Message> holds one schema message or nothing, with the
// interface of std::optional that the stored records use (has_value, bool,
// *, ->, emplace, reset, assignment from a message or std::nullopt) and its
// value semantics: a copy copies the message.
//
// Unlike std::optional it keeps the message behind a pointer, so that a
// header can hold one with the message type only declared: the members that
// need the whole type (copy, move, destruction, emplace) are compiled once,
// where the type is complete, by an explicit instantiation over
// optional_message_impl.h (records.cc does so for the record
// definitions). Code that reads or changes the message includes the
// generated header itself.
//
// Thread-safety: a plain value; like std::optional, not for concurrent
// change.
#pragma once

#include <memory>
#include <optional>

namespace qavo {

template <typename Message>
class OptionalMessage {
 public:
  OptionalMessage() noexcept;
  OptionalMessage(std::nullopt_t) noexcept;  // NOLINT(google-explicit-constructor): as std::optional
  OptionalMessage(const Message& message);   // NOLINT(google-explicit-constructor)
  OptionalMessage(Message&& message);        // NOLINT(google-explicit-constructor)
  OptionalMessage(const OptionalMessage& other);
  OptionalMessage(OptionalMessage&& other) noexcept;
  OptionalMessage& operator=(const OptionalMessage& other);
  OptionalMessage& operator=(OptionalMessage&& other) noexcept;
  OptionalMessage& operator=(std::nullopt_t) noexcept;
  ~OptionalMessage();

  bool has_value() const noexcept { return message_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  // The message; only when there is one.
  Message& operator*() noexcept { return *message_; }
  const Message& operator*() const noexcept { return *message_; }
  Message* operator->() noexcept { return message_.get(); }
  const Message* operator->() const noexcept { return message_.get(); }

  // Replaces what is held with a new, empty message and returns it.
  Message& emplace();
  void reset() noexcept;

 private:
  std::unique_ptr<Message> message_;  // null when empty
};

}  // namespace qavo
