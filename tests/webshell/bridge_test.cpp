// A page served through a provider talks to the shell over the bridge.
#include <gtest/gtest.h>

#include <thread>

#include "shell_harness.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// App commands of the test: "echo" answers its arguments, "fail" rejects with
// its text, "later" answers from another thread, "need_key" takes a string.
bool test_commands(Request& request) {
  if (request.name == "echo") {
    request.responder.resolve(std::get<nlohmann::json>(request.payload));
    return true;
  }
  if (request.name == "fail") {
    request.responder.reject("indirme koptu: bağlantı kesildi");
    return true;
  }
  if (request.name == "later") {
    std::thread([responder = request.responder] { responder.resolve("from a worker"); }).detach();
    return true;
  }
  if (request.name == "need_key") {
    auto key = take_string(request, "anahtar");
    if (!key) {
      request.responder.reject(key.error());
    } else {
      request.responder.resolve(*key);
    }
    return true;
  }
  return false;
}

TEST(Bridge, InvokeResolvesRejectsAndRoutes) {
  ShellOptions options;
  options.handler = test_commands;
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e, type: typeof e }));
    result = {
      echo: await settle(K.core.invoke('echo', { a: 1, b: ['x'] })),
      noArgs: await settle(K.core.invoke('echo')),
      fail: await settle(K.core.invoke('fail', {})),
      later: await settle(K.core.invoke('later')),
      unknown: await settle(K.core.invoke('nope')),
      caseVariant: await settle(K.core.invoke('Echo')),
      trailingBlank: await settle(K.core.invoke('echo ')),
      unknownPlugin: await settle(K.core.invoke('plugin:nothing|here')),
      missingKey: await settle(K.core.invoke('need_key', {})),
      wrongType: await settle(K.core.invoke('need_key', { anahtar: 5 })),
      version: await K.app.getVersion(),
      name: await K.app.getName(),
      identifier: await K.app.getIdentifier(),
      label: K.window.getCurrentWindow().label,
    };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  EXPECT_EQ(r["echo"]["ok"], (nlohmann::json{{"a", 1}, {"b", {"x"}}}));
  EXPECT_EQ(r["noArgs"]["ok"], nlohmann::json::object());
  EXPECT_EQ(r["fail"]["err"], "indirme koptu: bağlantı kesildi");
  EXPECT_EQ(r["fail"]["type"], "string");
  EXPECT_EQ(r["later"]["ok"], "from a worker");
  EXPECT_EQ(r["unknown"]["err"], "Command nope not found");
  EXPECT_EQ(r["caseVariant"]["err"], "Command Echo not found");
  EXPECT_EQ(r["trailingBlank"]["err"], "Command echo  not found");
  EXPECT_EQ(r["unknownPlugin"]["err"], "Command plugin:nothing|here not found");
  EXPECT_EQ(r["missingKey"]["err"],
            "invalid args `anahtar` for command `need_key`: command need_key missing required key anahtar");
  EXPECT_EQ(r["wrongType"]["err"],
            "invalid args `anahtar` for command `need_key`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(r["version"], "9.8.7");
  EXPECT_EQ(r["name"], "Webshell Test");
  EXPECT_EQ(r["identifier"], "com.example.webshell-test");
  EXPECT_EQ(r["label"], "main");
}

}  // namespace
}  // namespace webshell
