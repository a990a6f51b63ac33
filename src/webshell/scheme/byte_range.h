// The one byte range a request asks for with its Range header, as media elements seek.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

struct RangeChoice {
  enum class Kind {
    whole,          // no usable Range header: 200 with the whole body
    part,           // 206 with bytes first..last (inclusive)
    unsatisfiable,  // 416: the range lies wholly past the end
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Reads "bytes=a-b", "bytes=a-" and "bytes=-n" against a body of `size` bytes. A header of
// another unit, a list of several ranges or one that does not parse is ignored (whole), as
// HTTP allows; a last position past the end is cut to the end.
RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size);

// "bytes first-last/size" for 206, "bytes */size" for 416.
std::string content_range(const RangeChoice& choice, std::uint64_t size);

}  // namespace webshell
