// The memory of servers that failed lately: the order in which a document's servers are asked.
#include "core/http/server_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace core {
namespace {

const std::string kUpdate = "https://guncelleme.example.com";
const std::string kApi = "https://api.example.com";

TEST(ServerMemory, FailedServerIsAskedAfterTheOthersUntilItAnswersAgain) {
  ServerMemory memory;
  const std::vector<std::string> manifests{kUpdate, kApi};
  // The release manifest lives on the same servers, under a path and with the port written
  // out: the same servers all the same.
  const std::vector<std::string> releases{
      "https://GUNCELLEME.example.com:443/guncelleme/latest.json",
      kApi + "/guncelleme/latest.json"};
  EXPECT_EQ(memory.order(manifests), (std::vector<std::size_t>{0, 1}));

  memory.note_failure(releases[0]);
  EXPECT_TRUE(memory.failed_lately(kUpdate));
  EXPECT_EQ(memory.order(manifests), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(memory.order(releases), (std::vector<std::size_t>{1, 0}));

  // Both failed: the servers' own order again.
  memory.note_failure(kApi);
  EXPECT_EQ(memory.order(manifests), (std::vector<std::size_t>{0, 1}));

  memory.note_answer(kUpdate + "/guncelleme/surum.json?t=1");
  EXPECT_FALSE(memory.failed_lately(kUpdate));
  EXPECT_EQ(memory.order(manifests), (std::vector<std::size_t>{0, 1}));
  memory.note_answer(kApi);
  EXPECT_EQ(memory.order(manifests), (std::vector<std::size_t>{0, 1}));

  // Another port is another server.
  memory.note_failure("https://guncelleme.example.com:8443/x");
  EXPECT_FALSE(memory.failed_lately(kUpdate));
}

TEST(ServerMemory, AFailureIsForgottenAfterItsHold) {
  ServerMemory kept(std::chrono::hours(1));
  ServerMemory forgotten(std::chrono::milliseconds(0));
  for (ServerMemory* memory : {&kept, &forgotten}) memory->note_failure(kUpdate);
  EXPECT_TRUE(kept.failed_lately(kUpdate));
  EXPECT_FALSE(forgotten.failed_lately(kUpdate));
  EXPECT_EQ(forgotten.order({kUpdate, kApi}), (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace core
