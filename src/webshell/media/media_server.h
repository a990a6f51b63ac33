// A loopback HTTP server that streams the app's media files to its own web views.
//
// WebKitGTK hands a media element's address to GStreamer, whose playback reads only blob:,
// data:, file:, http: and https: sources: an <audio> or <video> of the app's own scheme never
// reaches the scheme handler and fails at once. The page script (media_script.h) therefore
// points the app's media elements here. The server is as narrow as the app scheme: it listens on
// 127.0.0.1 only, on a port chosen at start; every path begins with a secret made per run, which
// only the app's own frames are told; it answers GET and HEAD, with Range; it serves only what
// the asset provider opens as a media file (regular files inside its served folder) and lists
// nothing. Every wait is bounded and the number of connections capped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "webshell/scheme/asset_provider.h"

namespace webshell {

struct MediaServerOptions {
  // Opens the file of an asset key; called on the server's threads, several at once.
  std::function<std::optional<AssetFile>(std::string_view key)> open;
  // "<scheme>://localhost": the pages whose requests get CORS access.
  std::string page_origin;
  // Connections served at once; more wait, unaccepted, in the kernel's queue.
  int max_connections = 32;
  // A request's head must have arrived this long after the connection was accepted.
  std::chrono::milliseconds head_limit{10'000};
  // A response whose reader takes no byte for this long is cut, as the program's own transfers
  // are. The web view reads a media file ahead in pieces, ending each request itself and asking
  // again from where it stopped, paused or not, so a reader this slow has gone.
  std::chrono::milliseconds stall_limit{30'000};
};

class MediaServer {
 public:
  // Listens on 127.0.0.1 (a port the system chooses) and starts serving.
  static base::Result<std::unique_ptr<MediaServer>> start(MediaServerOptions options);
  // Stops accepting, cuts the connections being served and waits for them (a few seconds at
  // most).
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>": the server's origin.
  const std::string& origin() const { return origin_; }
  // "http://127.0.0.1:<port>/<secret>/": the key "/a/b.ogg" is at base_url() + "a/b.ogg".
  const std::string& base_url() const { return base_url_; }
  // True for an address of this server's origin.
  bool serves(std::string_view uri) const;

  struct Shared;

 private:
  MediaServer() = default;
  std::shared_ptr<Shared> shared_;
  std::string origin_;
  std::string base_url_;
};

}  // namespace webshell
