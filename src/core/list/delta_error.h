// The kind of every failure on the changed-file path. The kind carries the
// install's policy, decided in one place (the install command): a Transient
// failure ends the install and keeps the staging folder for the next attempt;
// a Content failure falls back to the full package in the same call; an
// OutOfRoom failure ends the install and gives the disk its room back.
#pragma once

#include <cassert>
#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace core {

enum class DeltaErrorKind {
  // Repeating the request could cure it, and it persisted through the retries
  // of its step: a request that was not sent, a body that broke off.
  Transient,
  // Everything else: the server refused or disagreed (the list or the file
  // store), the content did not check, or a local file step failed.
  Content,
  // A local file step found the disk (or the quota) full. The full package would
  // need more room still, so there is no fall-back.
  OutOfRoom,
};

struct DeltaError {
  DeltaErrorKind kind;
  std::string message;  // shown to the player unchanged
};

// Either a value or a DeltaError; the changed-file path's counterpart of base::Result.
template <class T>
class [[nodiscard]] DeltaResult {
 public:
  DeltaResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  DeltaResult(DeltaError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const DeltaError& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }
  DeltaErrorKind kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, DeltaError> state_;
};

template <>
class [[nodiscard]] DeltaResult<void> {
 public:
  DeltaResult() = default;
  DeltaResult(DeltaError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const DeltaError& error() const {
    assert(failed_);
    return error_;
  }
  DeltaErrorKind kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  DeltaError error_{DeltaErrorKind::Content, {}};
  bool failed_ = false;
};

inline DeltaError transient_error(std::string message) {
  return DeltaError{DeltaErrorKind::Transient, std::move(message)};
}
inline DeltaError content_error(std::string message) {
  return DeltaError{DeltaErrorKind::Content, std::move(message)};
}
// A local file step that failed with `errno_value`: OutOfRoom for a full disk or quota
// (ENOSPC, EDQUOT), else Content.
inline DeltaError local_step_error(int errno_value, std::string message) {
  const bool full = errno_value == ENOSPC || errno_value == EDQUOT;
  return DeltaError{full ? DeltaErrorKind::OutOfRoom : DeltaErrorKind::Content, std::move(message)};
}

}  // namespace core
