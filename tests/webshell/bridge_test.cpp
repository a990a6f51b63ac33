// A page served through a provider talks to the shell over the bridge.
#include <gtest/gtest.h>

#include <thread>

#include "shell_harness.h"
#include "webshell/app_state.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// App commands of the test: "echo" answers its arguments, "fail" rejects with
// its text, "later" answers from another thread, "need_key" takes a string.
bool test_commands(Request& request) {
  // Returning true claims the call and returning false leaves it unhandled, which the page sees as
  // "not found". Names are compared exactly, so "Echo" and "echo " match nothing here.
  if (request.name == "echo") {
    // std::get throws if the payload holds raw bytes, so "echo" must be called with JSON arguments
    // or with none.
    request.responder.resolve(std::get<nlohmann::json>(request.payload));
    return true;
  }
  if (request.name == "fail") {
    request.responder.reject("indirme koptu: bağlantı kesildi");
    return true;
  }
  if (request.name == "later") {
    // The thread gets its own copy of the responder, because `request` is only a reference and the
    // handler returns without waiting for the detached thread.
    std::thread([responder = request.responder] { responder.resolve("from a worker"); }).detach();
    return true;
  }
  if (request.name == "drop") return true;  // claims the call, never answers
  if (request.name == "need_key") {
    // On failure take_string supplies the complete message, for a missing key as well as for a
    // wrong type, and the handler passes it on as it is.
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
  // `settle` turns a rejection into a value, so one refused call does not end the script before
  // the others have run. It also records `typeof e`, because the shell's rejections should reach
  // the page as plain strings and not as Error objects.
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
      dropped: await K.core.invoke('drop').then(() => 'resolved',
          (e) => (e instanceof Error ? 'Error: ' + e.message : e)),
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
  // A call without arguments arrives as an empty object, not as null, so a handler can look up
  // keys without a special case.
  EXPECT_EQ(r["noArgs"]["ok"], nlohmann::json::object());
  EXPECT_EQ(r["fail"]["err"], "indirme koptu: bağlantı kesildi");
  EXPECT_EQ(r["fail"]["type"], "string");
  EXPECT_EQ(r["later"]["ok"], "from a worker");
  EXPECT_EQ(r["unknown"]["err"], "Command nope not found");
  EXPECT_EQ(r["caseVariant"]["err"], "Command Echo not found");
  // The two blanks are intended: one belongs to the name "echo ", which is reported untrimmed, and
  // one to the message.
  EXPECT_EQ(r["trailingBlank"]["err"], "Command echo  not found");
  EXPECT_EQ(r["unknownPlugin"]["err"], "Command plugin:nothing|here not found");
  // The missing key and the wrong type share the same beginning, which names the key and the
  // command; only the reason after the colon differs.
  EXPECT_EQ(r["missingKey"]["err"],
            "invalid args `anahtar` for command `need_key`: command need_key missing required key "
            "anahtar");
  EXPECT_EQ(r["wrongType"]["err"],
            "invalid args `anahtar` for command `need_key`: invalid type: integer `5`, expected a "
            "string");
  // A request dropped unanswered does not leave the page waiting for ever.
  EXPECT_EQ(r["dropped"], "Error: no answer");
  EXPECT_EQ(r["version"], "9.8.7");
  EXPECT_EQ(r["name"], "Webshell Test");
  EXPECT_EQ(r["identifier"], "com.example.webshell-test");
  EXPECT_EQ(r["label"], "main");
}

}  // namespace
}  // namespace webshell

namespace webshell {
namespace {

TEST(Bridge, RawBytesTravelWithTheirHeaders) {
  ShellOptions options;
  options.handler = [](Request& request) {
    if (request.name != "dosya_kaydet") return false;
    // The payload is a variant. A typed array or an ArrayBuffer must arrive as RawBody, and
    // anything else is rejected so that the page's script fails visibly.
    if (!std::holds_alternative<RawBody>(request.payload)) {
      request.responder.reject("expected bytes");
      return true;
    }
    const auto& body = std::get<RawBody>(request.payload);
    // The bytes go back as a JSON array of numbers, which lets the test compare them one by one.
    request.responder.resolve({{"bytes", body.bytes}, {"headers", body.headers}});
    return true;
  };
  // The first call sends each byte value from 0 to 255, which would show any treatment of the body
  // as text. The view starts at offset 250 with length 6, so exactly 250 to 255 must arrive and
  // not the 256 bytes of its buffer. One header value holds non-ASCII letters, and another is a
  // number.
  options.files["/index.html"] = page_with(R"js(
    const all = new Uint8Array(256);
    for (let i = 0; i < 256; i++) all[i] = i;
    const headers = { 'qm-tur': 'resim', 'qm-ad': 'ekran görüntüsü.png' };
    // A view into the middle of a larger buffer: only the viewed bytes travel.
    const view = new Uint8Array(all.buffer, 250, 6);
    result = {
      typed: await K.core.invoke('dosya_kaydet', all, { headers }),
      buffer: await K.core.invoke('dosya_kaydet', new Uint8Array([9, 8, 7]).buffer),
      view: await K.core.invoke('dosya_kaydet', view, { headers: { a: 1 } }),
      empty: await K.core.invoke('dosya_kaydet', new Uint8Array(0)),
    };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  // The keys below are read from a const nlohmann::json, which needs them to exist, so a result of
  // another shape stops the test here and is printed.
  ASSERT_TRUE(r.contains("typed")) << r.dump();
  std::vector<int> all(256);
  for (int i = 0; i < 256; ++i) all[i] = i;
  EXPECT_EQ(r["typed"]["bytes"], nlohmann::json(all));
  EXPECT_EQ(r["typed"]["headers"],
            (nlohmann::json{{"qm-tur", "resim"}, {"qm-ad", "ekran görüntüsü.png"}}));
  EXPECT_EQ(r["buffer"]["bytes"], (nlohmann::json{9, 8, 7}));
  EXPECT_EQ(r["buffer"]["headers"], nlohmann::json::object());
  EXPECT_EQ(r["view"]["bytes"], (nlohmann::json{250, 251, 252, 253, 254, 255}));
  // Header values are text on the shell's side: the page passed the number 1 and gets "1" back.
  EXPECT_EQ(r["view"]["headers"], (nlohmann::json{{"a", "1"}}));
  EXPECT_EQ(r["empty"]["bytes"], nlohmann::json::array());
}

// Arguments are nested at most 128 levels deep. A page that builds its own message text (it can
// learn the token by replacing JSON.stringify) gets a plain rejection for a deeper one, and
// the shell goes on answering.
TEST(Bridge, DeeplyNestedArgumentsAreRefused) {
  ShellOptions options;
  options.handler = test_commands;
  // `nested(n)` wraps 0 in n arrays, and the arguments object is a level of its own: 127 arrays
  // make 128 levels and are accepted, 128 arrays make 129 and are refused. JSON.stringify is put
  // back before the long message is built. That message holds 100000 levels and goes straight to
  // the message handler, so the limit has to be kept by the shell and not just by the page's own
  // script.
  options.files["/index.html"] = page_with(R"js(
    const nested = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
    const settle = (p) => p.then((v) => ({ ok: true }), (e) => ({ err: String(e) }));
    const stringify = JSON.stringify;
    let token;
    JSON.stringify = (value, ...rest) => {
      if (value && value.token) token = value.token;
      return stringify(value, ...rest);
    };
    await K.core.invoke('echo');
    JSON.stringify = stringify;
    const deep = '{"token":' + stringify(token) + ',"cmd":"echo","args":' +
        '['.repeat(100000) + ']'.repeat(100000) + '}';
    const handler = window.webkit.messageHandlers.__kabuk_ipc;
    result = {
      at128: await settle(K.core.invoke('echo', { v: nested(127) })),
      at129: await settle(K.core.invoke('echo', { v: nested(128) })),
      crafted: JSON.parse(await handler.postMessage(deep)),
      after: await K.core.invoke('echo', { still: 'here' }),
    };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  EXPECT_EQ(r["at128"], (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(r["at129"], (nlohmann::json{{"err", "arguments nested deeper than 128 levels"}}));
  // A direct postMessage returns the raw reply, JSON text with `ok` and `value`. K.core.invoke
  // turns the same reply into a resolved or rejected promise, as the 129-level case shows.
  EXPECT_EQ(r["crafted"],
            (nlohmann::json{{"ok", false}, {"value", "arguments nested deeper than 128 levels"}}));
  // A normal call made after the refused one still gets its answer, so the refusal did not end the
  // shell.
  EXPECT_EQ(r["after"], (nlohmann::json{{"still", "here"}}));
}

TEST(Bridge, EventsReachPageAndNativeListeners) {
  ShellOptions options;
  // The native listener writes to these locals by reference. They outlive run_shell, and the
  // listener runs on the main thread, so no lock is needed.
  std::vector<nlohmann::json> native_seen;
  std::thread::id native_thread;
  options.setup = [&](AppHandle app) -> base::Result<void> {
    app.listen("sayfa-olayi", [&](const nlohmann::json& payload) {
      native_seen.push_back(payload);
      native_thread = std::this_thread::get_id();
    });
    return {};
  };
  // The counter is raised in the capture list, on the handler's thread before the worker starts.
  // The two workers therefore carry 1 and 2 and never touch the counter themselves.
  int emits = 0;
  options.handler = [&emits](Request& request) {
    if (request.name == "listening") {
      // The shell's own record of the page's listeners of the event.
      const auto& pages = request.app.state()->page_listeners;
      // Listeners are kept by window label and then by event name. A missing entry at either level
      // leaves the count at 0, so it makes no difference whether an emptied entry is erased or
      // kept.
      std::size_t count = 0;
      if (const auto page = pages.find("main"); page != pages.end()) {
        if (const auto ids = page->second.find("oyun-ilerleme"); ids != page->second.end()) {
          count = ids->second.size();
        }
      }
      request.responder.resolve(count);
      return true;
    }
    if (request.name != "emit_from_worker") return false;
    // Emitted from a worker thread: delivery to the page is marshalled to the loop, in order.
    std::thread([request = request, n = ++emits] {
      // The worker uses its own copy of the request, since the handler has returned by the time it
      // may run. It answers only after both emits have been made.
      request.app.emit("oyun-ilerleme", {{"asama", "indiriliyor"}, {"yuzde", 42}});
      request.app.emit("other-event", n);
      request.responder.resolve(nullptr);
    }).detach();
    return true;
  };
  // Two listeners share one event, and the second is removed before anything is emitted: it must
  // see nothing while the first still gets its event. The first is removed after one delivery,
  // then a second emit follows, so `got` must stay at one entry while `others` collects 1 and 2.
  options.files["/index.html"] = page_with(R"js(
    const got = [];
    let wake;
    const arrived = new Promise((r) => { wake = r; });
    const unlisten = await K.event.listen('oyun-ilerleme', (e) => { got.push(e); wake(); });
    const second = [];
    const unlistenSecond = await K.event.listen('oyun-ilerleme', (e) => second.push(e.payload));
    await unlistenSecond();
    const others = [];
    await K.event.listen('other-event', (e) => others.push(e.payload));
    await K.core.invoke('emit_from_worker');
    await arrived;
    await unlisten();
    const listening = await K.core.invoke('listening');
    await K.core.invoke('emit_from_worker');
    // Each emit's "other-event" comes after its "oyun-ilerleme": once the second one is here,
    // a delivery of the unlistened event would have come before it.
    await until(() => others.length === 2, "the second emit's other-event");
    await K.event.emit('sayfa-olayi', { from: 'page' });
    const badName = await K.event.listen('no spaces', () => {}).then(() => 'ok', (e) => e);
    result = { got, second, others, listening, badName, listenType: typeof unlisten };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_EQ(r["got"].size(), 1u) << r.dump();
  EXPECT_EQ(r["got"][0]["event"], "oyun-ilerleme");
  EXPECT_EQ(r["got"][0]["payload"], (nlohmann::json{{"asama", "indiriliyor"}, {"yuzde", 42}}));
  EXPECT_EQ(r["second"], nlohmann::json::array());
  // The payloads are the workers' numbers, so this checks the order of the two emits as well as
  // their count.
  EXPECT_EQ(r["others"], (nlohmann::json{1, 2}));
  EXPECT_EQ(r["listening"], 0) << "the shell still holds an unlistened page listener";
  EXPECT_EQ(r["listenType"], "function");
  // The name "no spaces" is refused because of its blank, and the promise rejects with this text
  // instead of registering a listener.
  EXPECT_EQ(r["badName"],
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  // The size is asserted first because reading element 0 of an empty vector is undefined.
  ASSERT_EQ(native_seen.size(), 1u);
  EXPECT_EQ(native_seen[0], (nlohmann::json{{"from", "page"}}));
  EXPECT_EQ(native_thread, std::this_thread::get_id());  // the page's emit runs on the main thread
}

}  // namespace
}  // namespace webshell
