// The URL opener from a page: its command and its link-click script.
#include <gtest/gtest.h>

#include "shell_harness.h"
#include "webshell/plugins/opener.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

TEST(OpenerPage, CommandAndLinkClicks) {
  // Shared between the launcher that writes it and the handler that reads it. Both are moved into
  // the shell with the options, so each holds its own reference.
  auto opened = std::make_shared<std::vector<std::string>>();
  ShellOptions options;
  OpenerOptions opener;
  // Stands in for starting a real browser. The address is recorded before the failure is decided,
  // so the broken one appears in the list too.
  opener.launch = [opened](const std::string& url) -> base::Result<void> {
    opened->push_back(url);
    if (url == "https://example.com/broken") return base::err("no browser");
    return {};
  };
  options.plugins.push_back(make_opener_plugin(opener));
  // Gives the page a way to read the native list. Other requests get false, meaning this handler
  // did not take them.
  options.handler = [opened](Request& request) {
    if (request.name != "opened") return false;
    request.responder.resolve(*opened);
    return true;
  };
  // The clicks cover a new-window target, the ctrl and shift keys, and a span inside a link, where
  // the event's target is not the link itself. Clicks already handled by the page, made with alt
  // or meta, or made with the middle button must be left alone.
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    result = {
      https: await settle(K.opener.openUrl('https://example.com/direct')),
      file: await settle(K.opener.openUrl('file:///etc/passwd')),
      broken: await settle(K.opener.openUrl('https://example.com/broken')),
    };
    const link = (id, href, target) => {
      const a = document.createElement('a');
      a.id = id; a.href = href; if (target) a.target = target;
      a.textContent = id;
      document.body.appendChild(a);
      return a;
    };
    const click = (element, init) => element.dispatchEvent(new MouseEvent('click',
        Object.assign({ bubbles: true, cancelable: true, button: 0 }, init)));
    click(link('blank', 'https://example.com/blank', '_blank'));
    click(link('ctrl', 'https://example.com/ctrl'), { ctrlKey: true });
    click(link('shift', 'mailto:someone@example.com'), { shiftKey: true });
    const span = document.createElement('span');
    link('nested', 'tel:+905550000000', '_blank').appendChild(span);
    click(span);
    const handled = link('handled', 'https://example.com/handled', '_blank');
    handled.addEventListener('click', (e) => e.preventDefault());
    click(handled);
    click(link('alt', 'https://example.com/alt', '_blank'), { altKey: true });
    click(link('meta', 'https://example.com/meta', '_blank'), { metaKey: true });
    click(link('middle', 'https://example.com/middle', '_blank'), { button: 1 });
    click(link('ftp', 'ftp://example.com/file', '_blank'));
    // Last, a click that is handed over: the calls arrive in the order of the clicks, so once
    // this one is in, every click before it that was handed over is in too.
    click(link('last', 'https://example.com/last', '_blank'));
    result.opened = await until(async () => {
      const opened = await K.core.invoke('opened');
      return opened.includes('https://example.com/last') && opened;
    }, 'the last click');
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  EXPECT_EQ(r["https"]["ok"], nullptr);
  // The scheme is refused before the launcher runs, which is why this address is missing from the
  // list below.
  EXPECT_EQ(r["file"]["err"], "Not allowed to open url file:///etc/passwd");
  // The launcher's error text reaches the page unchanged as the rejection.
  EXPECT_EQ(r["broken"]["err"], "no browser");
  // Two addresses come from commands and five from clicks, in order. Comparing the whole list also
  // proves that the handled, alt, meta, middle and ftp links were not opened.
  EXPECT_EQ(r["opened"], (nlohmann::json{"https://example.com/direct", "https://example.com/broken",
                                         "https://example.com/blank", "https://example.com/ctrl",
                                         "mailto:someone@example.com", "tel:+905550000000",
                                         "https://example.com/last"}));
}

}  // namespace
}  // namespace webshell
