// An EventSink that keeps what it is sent, for the download tests.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"

namespace qm_test {

class RecordingSink : public core::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + std::string(payload_json));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace qm_test
