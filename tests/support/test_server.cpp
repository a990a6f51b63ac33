/*
 * Runs a Python HTTPS server as a child process and talks to it through files in a temp folder. A
 * TestCa first has the same script make the certificates, running it to its end; a TestServer then
 * spawns the script in serve mode and polls for the port file before its constructor returns. From
 * there a test steers the server by putting files under the served root and replacing the rules
 * file, and reads the request log back as parsed entries. A positive pid_ means there is a child
 * that must still be stopped and reaped.
 */
#include "test_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "patience.h"

extern char** environ;

namespace qm_test {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not an error; requests() therefore gives
// an empty list while there is no log yet.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Writes whole, then renames into place: the server never reads half a file.
void write_atomically(const fs::path& path, std::string_view content) {
  // += appends to the name without a separator, so rules.json gets rules.json.yeni beside it.
  // Being in the same folder keeps the rename within one filesystem, where it replaces the target
  // in one step.
  fs::path temporary = path;
  temporary += ".yeni";
  {
    // The inner scope closes the stream, which flushes its buffer, before the rename makes the
    // file visible under its real name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

// Runs a command to its end; throws when it fails.
void run(const std::vector<std::string>& argv) {
  // The pointers borrow from argv, which outlives the spawn. argv needs at least two entries,
  // since the failure text below reads argv[1], and argv[0] must be a path: posix_spawn does not
  // search PATH.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status, so WIFEXITED is asked first; both that and a
  // nonzero status count as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
  }
}

// Writes just what a rule sets. Optionals are tested for presence, not value, so drop_after = 0 is
// still written, while a flag appears only when true. A rule with both path and prefix is written
// with its path alone.
nlohmann::json to_json(const Rule& rule) {
  nlohmann::json j = nlohmann::json::object();
  if (!rule.prefix.empty() && rule.path.empty())
    j["prefix"] = rule.prefix;
  else
    j["path"] = rule.path;
  if (rule.status) j["status"] = *rule.status;
  if (rule.body) j["body"] = *rule.body;
  if (rule.drop_after) j["drop_after"] = *rule.drop_after;
  if (rule.body_short) j["body_short"] = *rule.body_short;
  if (rule.body_extra) j["body_extra"] = *rule.body_extra;
  if (rule.ignore_range) j["ignore_range"] = true;
  if (rule.chunked) j["chunked"] = true;
  if (rule.delay_ms) j["delay_ms"] = *rule.delay_ms;
  if (rule.times) j["times"] = *rule.times;
  if (!rule.headers.empty()) j["headers"] = rule.headers;
  if (rule.hang) j["hang"] = true;
  if (rule.stall_after) j["stall_after"] = *rule.stall_after;
  if (rule.endless) j["endless"] = true;
  if (rule.range_shift) j["range_shift"] = *rule.range_shift;
  if (rule.range_limit) j["range_limit"] = *rule.range_limit;
  if (rule.piece_delay_ms) j["piece_delay_ms"] = *rule.piece_delay_ms;
  if (rule.trickle_ms) j["trickle_ms"] = *rule.trickle_ms;
  if (rule.trickle_body_ms) j["trickle_body_ms"] = *rule.trickle_body_ms;
  if (rule.hold_while) j["hold_while"] = *rule.hold_while;
  return j;
}

}  // namespace

TestCa::TestCa() {
  // Blocks until the script has ended, so the three files named below are there before a server is
  // started with them; a failure throws out of the constructor.
  run({QM_TEST_PYTHON, QM_TESTSERVER_SCRIPT, "make-certs", dir_.path().string()});
  ca_pem_ = dir_.path() / "ca.pem";
  server_cert_ = dir_.path() / "server.pem";
  server_key_ = dir_.path() / "server.key";
}

std::string TestCa::ca_pem() const { return read_all(ca_pem_); }

TestServer::TestServer() : TestServer(std::make_shared<const TestCa>()) {}

TestServer::TestServer(std::shared_ptr<const TestCa> ca) : ca_(std::move(ca)) {
  root_ = dir_.path() / "root";
  rules_ = dir_.path() / "rules.json";
  log_ = dir_.path() / "requests.jsonl";
  fs::create_directories(root_);
  start();
}

// Spawns the server and returns once port_ is known. The rules and log paths are handed over as
// names; neither file is created here.
void TestServer::start() {
  const fs::path port_file = dir_.path() / "port";
  std::vector<std::string> argv{QM_TEST_PYTHON,
                                QM_TESTSERVER_SCRIPT,
                                "serve",
                                "--root",
                                root_.string(),
                                "--cert",
                                ca_->server_cert().string(),
                                "--key",
                                ca_->server_key().string(),
                                "--port-file",
                                port_file.string(),
                                "--rules",
                                rules_.string(),
                                "--log",
                                log_.string(),
                                "--parent-pid",
                                std::to_string(getpid())};
  std::vector<char*> args;
  // The pointers lead into the strings of argv, so argv must neither grow nor go away until the
  // spawn is done.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  // Its "PORT" line goes nowhere; the port file tells when it listens.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // After a failed spawn the value in pid_ is unspecified; -1 marks that there is no child.
    pid_ = -1;
    throw std::runtime_error("cannot start the test server");
  }

  // Python alone may take seconds to start on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + patience();
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG this answers 0 while the child runs. Once it answers the pid, the child is
    // reaped and its number may be given to another process, so pid_ is reset before throwing.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the test server ended before it listened");
    }
    if (fs::exists(port_file)) {
      port_ = static_cast<std::uint16_t>(std::stoi(read_all(port_file)));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // No destructor runs for a constructor that throws: the server must not outlive the test.
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait ends soon; it also keeps a zombie from staying behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("the test server did not listen " + within_patience());
}

TestServer::~TestServer() {
  // The check matters beyond tidiness: kill with -1 would signal every process the user may
  // signal. Waiting for the exit means the child has ended before the members, the temp folder
  // among them, are destroyed.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string TestServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TestServer::put_file(const fs::path& relative, std::string_view content) const {
  // An absolute `relative` would replace root_ altogether, and ".." steps out of it; a test uses
  // the latter to place a file beside the served folder.
  const fs::path target = root_ / relative;
  fs::create_directories(target.parent_path());
  write_atomically(target, content);
}

void TestServer::set_rules(const std::vector<Rule>& rules) const { write_rules(rules_, rules); }

void write_rules(const fs::path& file, const std::vector<Rule>& rules) {
  static std::atomic<std::uint64_t> generation{0};
  // Made an array explicitly, so that no rules are written as [] and not as null; that is what
  // clear_rules() sends.
  nlohmann::json list = nlohmann::json::array();
  for (const Rule& rule : rules) list.push_back(to_json(rule));
  // A new generation makes every call a change, so `times` counts restart even when the
  // same rules are set again.
  const nlohmann::json content{{"generation", ++generation}, {"rules", std::move(list)}};
  write_atomically(file, content.dump());
}

std::vector<LoggedRequest> TestServer::requests() const {
  std::vector<LoggedRequest> out;
  std::istringstream lines(read_all(log_));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    LoggedRequest r;
    // at() throws when a key is missing, so a log line of another shape fails the test instead of
    // giving a half-filled entry.
    r.n = j.at("n").get<int>();
    r.method = j.at("method").get<std::string>();
    r.path = j.at("path").get<std::string>();
    r.query = j.at("query").get<std::string>();
    if (!j.at("range").is_null()) r.range = j.at("range").get<std::string>();
    r.headers = j.at("headers").get<std::map<std::string, std::string>>();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LoggedRequest> TestServer::requests(std::string_view path) const {
  std::vector<LoggedRequest> out;
  // The inner call parses the whole log into a fresh vector, so moving entries out of it harms no
  // one. The comparison is with the path alone; the query does not count.
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::string unreachable_base_url() {
  // Bind a port and close it again without listening: connections to it are refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, the address asks for port 0, which lets the system choose a free one; getsockname then
  // tells which it was, in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  close(fd);
  return "https://127.0.0.1:" + std::to_string(port);
}

}  // namespace qm_test
