#include "core/list/file_list.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/record/json_events.h"

namespace core {

namespace {

// Longest accepted path, in bytes of its UTF-8 form.
constexpr std::size_t max_path_bytes = 511;

// Reads a list of the usual shape straight into a Liste in one pass of nlohmann's SAX parser:
// an object whose one "dosyalar" member is an array of [text, unsigned, text] arrays (other
// members skipped), or the array form [dosyalar]. It gives up on anything else, and the
// general record reader then reads the document again for its exact error text. A list of
// 20,000 files is read several times faster this way than through the reader's event list,
// and the status command reads two of them.
class ListFastPath : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<Liste> take() {
    if (!done_) return std::nullopt;
    return std::move(list_);
  }

  bool null() override { return skipped_value(); }
  bool boolean(bool) override { return skipped_value(); }
  bool number_integer(number_integer_t) override { return skipped_value(); }
  bool number_float(number_float_t, const string_t&) override { return skipped_value(); }
  bool binary(binary_t&) override { return false; }
  bool number_unsigned(number_unsigned_t value) override {
    if (state_ == State::entry && field_ == 1) {
      list_.dosyalar.back().size = value;
      ++field_;
      return true;
    }
    return skipped_value();
  }
  bool string(string_t& value) override {
    if (state_ == State::entry && (field_ == 0 || field_ == 2)) {
      ListEntry& entry = list_.dosyalar.back();
      (field_ == 0 ? entry.path : entry.sha256) = std::move(value);
      ++field_;
      return true;
    }
    return skipped_value();
  }
  bool key(string_t& name) override {
    if (state_ != State::root_object) return skip_depth_ > 0;
    if (name != "dosyalar") {
      state_ = State::skip_member;
      return true;
    }
    if (seen_) return false;  // a second "dosyalar": the reader's duplicate error
    seen_ = true;
    state_ = State::expect_list;
    return true;
  }
  bool start_object(std::size_t) override {
    if (state_ == State::start) {
      state_ = State::root_object;
      return true;
    }
    return start_skipped();
  }
  bool end_object() override {
    if (state_ == State::skip && --skip_depth_ == 0) return finish_skipped();
    if (state_ == State::skip) return true;
    if (state_ != State::root_object || !seen_) return false;
    done_ = true;
    return true;
  }
  bool start_array(std::size_t) override {
    switch (state_) {
      case State::start:
        state_ = State::root_array;
        array_form_ = true;
        return true;
      case State::root_array:
        if (seen_) return false;  // more than the one field
        seen_ = true;
        state_ = State::list;
        return true;
      case State::expect_list:
        state_ = State::list;
        return true;
      case State::list:
        list_.dosyalar.emplace_back();
        state_ = State::entry;
        field_ = 0;
        return true;
      default:
        return start_skipped();
    }
  }
  bool end_array() override {
    switch (state_) {
      case State::entry:
        if (field_ != 3) return false;
        state_ = State::list;
        return true;
      case State::list:
        state_ = array_form_ ? State::root_array : State::root_object;
        return true;
      case State::root_array:
        if (!seen_) return false;
        done_ = true;
        return true;
      case State::skip:
        if (--skip_depth_ == 0) return finish_skipped();
        return true;
      default:
        return false;
    }
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class State {
    start,        // before the document
    root_object,  // between members of the top object
    root_array,   // inside the top array of the array form
    expect_list,  // after the "dosyalar" key
    list,         // inside the entries' array
    entry,        // inside one entry; `field_` says which value comes next
    skip_member,  // after another key: its value is skipped
    skip,         // inside a skipped object or array, `skip_depth_` levels deep
  };

  // A lone value: fine as another member's whole value, wrong anywhere else.
  bool skipped_value() {
    if (state_ == State::skip) return true;
    if (state_ != State::skip_member) return false;
    state_ = State::root_object;
    return true;
  }
  bool start_skipped() {
    if (state_ == State::skip_member) state_ = State::skip;
    if (state_ != State::skip) return false;
    // Nesting as deep as the reader's limit is left to the reader and its message.
    return ++skip_depth_ < json::max_depth - 1;
  }
  bool finish_skipped() {
    state_ = State::root_object;
    return true;
  }

  Liste list_;
  State state_ = State::start;
  bool array_form_ = false;
  bool seen_ = false;  // "dosyalar" (or the array form's one element) was read
  bool done_ = false;
  int field_ = 0;
  std::size_t skip_depth_ = 0;
};

std::optional<Liste> read_list_fast(std::string_view bytes) {
  ListFastPath reader;
  if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader)) return std::nullopt;
  return reader.take();
}

}  // namespace

bool safe_list_path(std::string_view path) {
  // The tests run in this order; the first that fails refuses the path.
  if (path.empty() || path.size() > max_path_bytes) return false;
  if (path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.find(':') != std::string_view::npos) return false;
  // A NUL would end the path early in every system call, so the file written would not be
  // the file listed; a line break makes names that logs and tools split in two.
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

base::Result<Liste> parse_file_list(std::string_view bytes) {
  std::optional<Liste> fast = read_list_fast(bytes);
  base::Result<Liste> list =
      fast ? base::Result<Liste>(std::move(*fast)) : json::read_text<Liste>(bytes);
  if (!list) return base::with_prefix("liste cozulemedi", list.error());
  for (const ListEntry& entry : list->dosyalar) {
    if (!safe_list_path(entry.path) || !lower_hex_sha256(entry.sha256)) {
      return base::err("liste guvensiz");
    }
  }
  const bool has_entry_page =
      std::any_of(list->dosyalar.begin(), list->dosyalar.end(),
                  [](const ListEntry& e) { return e.path == "index.html"; });
  if (!has_entry_page) return base::err("liste eksik: index.html");
  return list;
}

}  // namespace core
