// A stand-in for the Discord desktop client: listens on a Unix socket, answers each handshake
// as told, and records every frame it receives, on every connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm_test {

class FakeDiscord {
 public:
  // How a handshake is answered.
  enum class Reply {
    ready,     // one frame of JSON, as Discord sends
    none,      // nothing: the client waits for its time limit
    not_json,  // a frame whose payload is no JSON
    not_utf8,  // a frame of JSON text holding bytes that are not UTF-8
    hang_up,   // the connection is closed instead
    chatty,    // ready, and every later frame answered at length, as Discord echoes each command
  };

  struct Frame {
    std::uint32_t opcode = 0;
    std::string payload;
    int connection = 0;  // 1 for the first connection accepted, and so on
    nlohmann::json body() const { return nlohmann::json::parse(payload); }
  };

  // Listens on `socket` (its folder is created) until destroyed.
  explicit FakeDiscord(std::filesystem::path socket, Reply reply = Reply::ready);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // Every frame so far, once at least `count` have arrived (or after qm_test::patience()).
  std::vector<Frame> wait_frames(std::size_t count);
  // Every frame so far, without waiting.
  std::vector<Frame> frames();
  int connections();
  // Waits until the client has closed `count` connections in all; false after
  // qm_test::patience().
  bool wait_hang_ups(int count);
  // Shuts every open connection down, as a Discord that quits would.
  void drop_connections();

 private:
  struct Client {
    int fd = -1;
    int id = 0;
    std::string buffer;
  };

  void serve();
  // Takes the complete frames out of the client's buffer; false when the client is closed.
  bool take_frames(Client& client);

  std::filesystem::path socket_;
  Reply reply_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::vector<Client> clients_;
  int accepted_ = 0;
  int hang_ups_ = 0;
};

}  // namespace qm_test
