// The installed game's <audio> and <video> in a real window under Xvfb: a version folder with a
// WebM video (VP8 and Vorbis), an MP4 video (H.264 and AAC), an Ogg Opus and an MP3 file, made
// here with GStreamer's test sources, served by the program's asset provider from the active
// version. Each way a page gives a media element its file loads, plays, seeks forward and back, and
// a video draws; a 200 MB video streams without the UI process growing; the media server refuses
// what lies outside its secret prefix or the version folder; the bridge and the game's fetch()
// still work.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/oyun_varliklari.h"
#include "base/file_io.h"
#include "core/install/served_game_dir.h"
#include "patience.h"
#include "process.h"
#include "temp_dir.h"
#include "webshell/app_state.h"
#include "webshell/shell_harness.h"

namespace {

namespace fs = std::filesystem;
using webshell::testing::run_shell;
using webshell::testing::ShellOptions;

constexpr const char* kIdentifier = "com.example.media-test";

// The launcher's embedded set stands aside: every key here is the game's.
class NoEmbedded final : public webshell::AssetProvider {
 public:
  void setup(webshell::AppHandle) override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view) const override {
    return std::nullopt;
  }
  std::vector<webshell::AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }
};

// Runs gst-launch-1.0 with `pipeline`; the failure message names what went wrong.
void gst_launch(const std::string& pipeline, const fs::path& log) {
  gchar* program = g_find_program_in_path("gst-launch-1.0");
  ASSERT_NE(program, nullptr) << "gst-launch-1.0 is missing (gstreamer1.0-tools: run "
                                 "scripts/install-deps)";
  std::vector<std::string> argv = {program, "-q"};
  g_free(program);
  gchar** words = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(pipeline.c_str(), nullptr, &words, nullptr));
  for (gchar** word = words; *word; ++word) argv.emplace_back(*word);
  g_strfreev(words);
  const auto code = qm_test::wait_process(qm_test::spawn_process(argv, log), qm_test::patience());
  std::ifstream in(log);
  const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(code, 0) << pipeline << "\n" << output;
}

// The installed game: data home / identifier / "oyun" / ".etkin" naming version 1.0.0, whose
// folder holds the page and its media, with a secret beside the version that must stay out of
// reach.
class MediaPage : public ::testing::Test {
 protected:
  // Made once for the test binary, by the first test that needs them, so that a failure shows
  // in that test.
  static void make_media() {
    if (media_) return;
    media_ = new qm_test::TempDir();
    const fs::path dir = media_->path();
    const fs::path log = dir / "gst.log";
    // A moving picture with colour everywhere, and a tone, 4 s each.
    gst_launch(
        "videotestsrc num-buffers=120 pattern=smpte ! video/x-raw,width=160,height=120,"
        "framerate=30/1 ! vp8enc deadline=1 ! queue ! webmmux name=mux ! filesink "
        "location=" +
            (dir / "clip.webm").string() +
            " audiotestsrc num-buffers=172 ! audio/x-raw,rate=44100,channels=2 ! vorbisenc ! "
            "queue ! mux.",
        log);
    gst_launch(
        "videotestsrc num-buffers=120 pattern=smpte ! video/x-raw,width=160,height=120,"
        "framerate=30/1 ! x264enc speed-preset=ultrafast ! "
        "video/x-h264,profile=constrained-baseline"
        " ! queue ! mp4mux name=mux faststart=true ! filesink location=" +
            (dir / "clip.mp4").string() +
            " audiotestsrc num-buffers=172 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! "
            "avenc_aac ! queue ! mux.",
        log);
    gst_launch(
        "audiotestsrc num-buffers=188 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! "
        "oggmux ! filesink location=" +
            (dir / "tone.opus").string(),
        log);
    gst_launch(
        "audiotestsrc num-buffers=172 ! audio/x-raw,rate=44100,channels=2 ! lamemp3enc ! "
        "filesink location=" +
            (dir / "tone.mp3").string(),
        log);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_media());
    fs::create_directories(version() / "media");
    for (const char* name : {"clip.webm", "clip.mp4", "tone.opus", "tone.mp3"}) {
      fs::copy_file(media_->path() / name, version() / "media" / name);
    }
    std::ofstream(root() / ".etkin") << "1.0.0\n";
    std::ofstream(root() / "secret.txt") << "outside the version";
    fs::create_symlink("../../secret.txt", version() / "media" / "link.ogg");
  }
  void TearDown() override { core::set_served_game_dir(std::nullopt); }

  fs::path root() const { return home_.path() / kIdentifier / "oyun"; }
  fs::path version() const { return root() / "1.0.0"; }

  // The game's page: `html` in its body, then `script` as the body of an async function whose
  // result is reported (a throw as {error}).
  void write_page(const std::string& html, const std::string& script) const {
    std::ofstream(version() / "index.html")
        << "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" << html
        << "<script>\n"
        << helpers() << "(async () => {\n  const K = window.__KABUK__;\n"
        << "  let result;\n  try {\n"
        << script << "\n  } catch (e) { result = { error: String(e && e.message || e) }; }\n"
        << "  K.core.invoke('test_done', { result });\n})();\n</script></body></html>";
  }

  ShellOptions options() const {
    ShellOptions options;
    options.identifier = kIdentifier;
    options.data_home = home_.path();
    options.provider = std::make_unique<app::OyunVarliklari>(std::make_unique<NoEmbedded>());
    // Each of the page's waits gets the tests' one bound; the run as a whole gets a few, since
    // the page waits for some forty things in a row, and on a starved machine their sum may pass
    // one bound while none of them does.
    options.timeout_ms = kRunPatiences * qm_test::patience_ms();
    return options;
  }

  // The bound of a whole run, in patiences.
  static constexpr int kRunPatiences = 4;

  // In the page: the tests' bounded waits (`patience`, `until`), and one element taken through
  // load, play, seek and draw.
  static std::string helpers() { return webshell::testing::page_waits() + kHelpers; }
  static constexpr const char* kHelpers = R"js(
    // How an element stands, for the message of a wait that ran out.
    const state = (el) => el ? ' (readyState ' + el.readyState + ', networkState ' +
      el.networkState + ', paused ' + el.paused + ', currentTime ' + el.currentTime +
      ', buffered ' + (el.buffered.length ? el.buffered.end(el.buffered.length - 1) : 0) +
      ', error ' + (el.error && el.error.code) + ')' : '';
    // `promise` settled, or an error naming `what` and how `el` stands once `patience` ran out.
    const within = (what, promise, el) => Promise.race([promise, new Promise((_, no) =>
      setTimeout(() => no(new Error(what + ': nothing after ' + patience + ' ms' + state(el))),
                 patience))]);
    // `probe` true, as `until` waits for it, with how `el` stands when it never was.
    const polled = (what, probe, el) => until(probe, what).catch((e) => {
      throw new Error(e.message + state(el));
    });
    const event = (el, name) => new Promise((resolve, reject) => {
      el.addEventListener(name, resolve, { once: true });
      el.addEventListener('error', () => reject(new Error('media error ' +
        (el.error && el.error.code) + ' ' + (el.error && el.error.message))), { once: true });
    });
    // The coloured pixels of the video's current frame, drawn small.
    const colouredPixels = (video) => {
      const canvas = document.createElement('canvas');
      canvas.width = 16; canvas.height = 16;
      const g = canvas.getContext('2d');
      g.drawImage(video, 0, 0, 16, 16);
      const d = g.getImageData(0, 0, 16, 16).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] + d[i + 1] + d[i + 2] > 60) n++;
      return n;
    };
    const exercise = async (name, el, forwardAt = 0.8, backAt = 0.1) => {
      const out = { name };
      if (el.readyState < 1) await within(name + ' metadata', event(el, 'loadedmetadata'), el);
      out.duration = el.duration;
      await within(name + ' play', el.play(), el);
      const start = el.currentTime;
      await polled(name + ' playing', () => el.currentTime > start + 0.3, el);
      out.played = true;
      for (const [key, at] of [['forward', forwardAt], ['back', backAt]]) {
        const seeked = event(el, 'seeked');
        el.currentTime = el.duration * at;
        await within(name + ' seek ' + key, seeked, el);
        out[key] = el.currentTime / el.duration;
      }
      const after = el.currentTime;
      await polled(name + ' playing after the seeks', () => el.currentTime > after + 0.2, el);
      if (el instanceof HTMLVideoElement) {
        out.coloured = await polled(name + ' frame', () => colouredPixels(el), el);
      }
      el.pause();
      out.mediaError = el.error && el.error.code;
      out.src = el.src;
      out.currentSrc = el.currentSrc;
      return out;
    };
)js";

  static qm_test::TempDir* media_;
  qm_test::TempDir home_;
};

qm_test::TempDir* MediaPage::media_ = nullptr;

TEST_F(MediaPage, EveryWayOfGivingAFilePlaysSeeksAndDraws) {
  write_page(R"html(
    <video id="in-html" src="media/clip.webm" preload="auto"></video>
    <audio id="source-in-html" preload="auto"><source src="/media/tone.opus" type="audio/ogg"></audio>
  )html",
             R"js(
    const own = location.protocol + '//' + location.host;
    const made = (tag) => document.body.appendChild(document.createElement(tag));
    const absolute = made('video');
    absolute.setAttribute('src', own + '/media/clip.webm');
    const sourced = made('video');
    const source = document.createElement('source');
    source.src = 'media/../media/clip.webm';
    sourced.appendChild(source);
    const mp4 = made('video');
    mp4.src = 'media/clip.mp4';
    const cases = [
      ['src in the HTML', document.getElementById('in-html')],
      ['<source> in the HTML', document.getElementById('source-in-html')],
      ['new Audio(url)', new Audio('media/tone.mp3')],
      ['setAttribute, absolute', absolute],
      ['<source> by script', sourced],
      ['MP4 (H.264, AAC)', mp4],
    ];
    result = { cases: [] };
    for (const [name, el] of cases) result.cases.push(await exercise(name, el));
    result.attribute = document.getElementById('in-html').getAttribute('src');
    result.written = document.getElementById('in-html').outerHTML;
    result.crossOrigin = document.getElementById('in-html').crossOrigin;

    // Addresses of other origins and kinds stay as the page gave them.
    const blob = URL.createObjectURL(new Blob(['x'], { type: 'audio/mpeg' }));
    result.untouched = [];
    for (const url of ['https://example.invalid/a.mp3', 'data:audio/mpeg;base64,AAAA', blob, '']) {
      const el = document.createElement('audio');
      el.preload = 'none';
      el.src = url;
      // An empty src reads back as the page's own address, as it always has.
      const read = url === '' ? location.href : url;
      result.untouched.push(el.getAttribute('src') === url && el.src === read &&
                            !el.outerHTML.includes('127.0.0.1'));
    }

    // The rest of the game stays on the app's scheme.
    const response = await fetch('media/clip.webm', { headers: { Range: 'bytes=0-3' } });
    result.fetch = { status: response.status,
                     bytes: Array.from(new Uint8Array(await response.arrayBuffer())) };
    result.bridge = await K.core.invoke('echo', { said: 'hello' });
    result.origin = location.href;
  )js");
  auto opts = options();
  opts.handler = [](webshell::Request& request) {
    if (request.name != "echo") return false;
    request.responder.resolve(std::get<nlohmann::json>(request.payload));
    return true;
  };
  const auto run = run_shell(std::move(opts));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r.dump(2);
  ASSERT_EQ(r["cases"].size(), 6u);
  for (const auto& c : r["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_GT(c["duration"].get<double>(), 3.5);
    EXPECT_EQ(c["played"], true);
    EXPECT_NEAR(c["forward"].get<double>(), 0.8, 0.1);
    EXPECT_NEAR(c["back"].get<double>(), 0.1, 0.1);
    EXPECT_TRUE(c["mediaError"].is_null());
    // The page sees its own origin's address, not the server's.
    EXPECT_TRUE(c["currentSrc"].get<std::string>().starts_with("app://localhost/media/"))
        << c["currentSrc"];
    if (c.contains("coloured")) {
      EXPECT_GT(c["coloured"].get<int>(), 0);
    }
  }
  EXPECT_EQ(r["cases"][0]["src"], "app://localhost/media/clip.webm");
  EXPECT_TRUE(r["cases"][3].contains("coloured"));
  EXPECT_TRUE(r["cases"][4].contains("coloured"));
  EXPECT_TRUE(r["cases"][5].contains("coloured"));
  EXPECT_EQ(r["attribute"], "media/clip.webm");
  EXPECT_NE(r["written"].get<std::string>().find("src=\"http://127.0.0.1:"), std::string::npos);
  EXPECT_EQ(r["crossOrigin"], "anonymous");
  EXPECT_EQ(r["untouched"], nlohmann::json({true, true, true, true}));
  EXPECT_EQ(r["fetch"]["status"], 206);
  EXPECT_EQ(r["fetch"]["bytes"], nlohmann::json({0x1a, 0x45, 0xdf, 0xa3}));  // EBML's magic
  EXPECT_EQ(r["bridge"], nlohmann::json({{"said", "hello"}}));
  EXPECT_EQ(r["origin"], "app://localhost/index.html");
}

// What a request to the running program's media server gets back: the status, or 0 when the
// connection failed.
int status_of(std::uint16_t port, const std::string& target) {
  const base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket.get();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string text = "GET " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nRange: bytes=0-3\r\n\r\n";
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    char head[13] = {};
    std::size_t got = 0;
    while (got < 12) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, qm_test::patience_ms()) <= 0) break;
      const ssize_t n = ::recv(fd, head + got, 12 - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == 12 && std::strncmp(head, "HTTP/1.1 ", 9) == 0) status = std::atoi(head + 9);
  }
  return status;
}

TEST_F(MediaPage, TheServerRefusesWhatIsNotTheVersionsUnderItsSecret) {
  write_page("", "result = await K.core.invoke('probe');");
  auto opts = options();
  opts.handler = [](webshell::Request& request) {
    if (request.name != "probe") return false;
    const auto& server = request.app.state()->media_server;
    if (!server) {
      request.responder.resolve("no media server");
      return true;
    }
    const std::string& origin = server->origin();
    const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    const std::string prefix = server->base_url().substr(origin.size());
    request.responder.resolve(nlohmann::json{
        {"served", status_of(port, prefix + "media/clip.webm")},
        {"no prefix", status_of(port, "/media/clip.webm")},
        {"another prefix", status_of(port, "/" + std::string(32, 'f') + "/media/clip.webm")},
        {"above the version", status_of(port, prefix + "../secret.txt")},
        {"escaped above", status_of(port, prefix + "media/%2e%2e/%2e%2e/secret.txt")},
        {"link out", status_of(port, prefix + "media/link.ogg")},
        {"folder", status_of(port, prefix + "media")},
    });
    return true;
  };
  const auto run = run_shell(std::move(opts));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, (nlohmann::json{{"served", 206},
                                        {"no prefix", 404},
                                        {"another prefix", 404},
                                        {"above the version", 404},
                                        {"escaped above", 404},
                                        {"link out", 404},
                                        {"folder", 404}}));
}

// The resident size of this process, which is the UI process: the media server streams from
// here.
std::int64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// A WebM of about 200 MB made cheaply: 20 noise frames, each a key frame, encoded once and then
// repeated (the IVF container of VP8 is a plain sequence of frames) and put into WebM with its
// seek index. 1130 frames at 5 per second: 226 s, light enough to decode on a busy machine.
void make_large_video(const fs::path& dir, const fs::path& out) {
  const fs::path frames = dir / "frames.ivf";
  const fs::path repeated = dir / "repeated.ivf";
  gst_launch(
      "videotestsrc num-buffers=20 pattern=snow ! video/x-raw,width=640,height=360,"
      "framerate=30/1 ! vp8enc deadline=1 cpu-used=16 keyframe-max-dist=1 "
      "end-usage=cq cq-level=4 min-quantizer=4 max-quantizer=4 ! avmux_ivf ! "
      "filesink location=" +
          frames.string(),
      dir / "gst.log");
  std::ifstream in(frames, std::ios::binary);
  const std::string ivf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(ivf[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(ivf[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_GE(ivf.size(), 32u);
  ASSERT_EQ(ivf.substr(0, 4), "DKIF");
  const std::size_t header = u16(6);
  const std::uint32_t rate = u32(16), scale = u32(20);
  std::vector<std::string_view> pieces;
  for (std::size_t at = header; at + 12 <= ivf.size();) {
    const std::size_t size = u32(at);
    ASSERT_LE(at + 12 + size, ivf.size());
    pieces.emplace_back(ivf.data() + at + 12, size);
    at += 12 + size;
  }
  ASSERT_EQ(pieces.size(), 20u);
  constexpr std::uint32_t total = 1130;
  std::ofstream outfile(repeated, std::ios::binary);
  std::string head = ivf.substr(0, header);
  const auto put32 = [](std::string& text, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) text[at + i] = static_cast<char>(value >> (8 * i));
  };
  put32(head, 24, total);
  outfile << head;
  for (std::uint32_t i = 0; i < total; ++i) {
    std::string frame_head(12, '\0');
    put32(frame_head, 0, static_cast<std::uint32_t>(pieces[i % pieces.size()].size()));
    // The time of frame i in the file's time base (rate / scale ticks per second).
    const std::uint64_t pts = static_cast<std::uint64_t>(i) * rate / (5 * scale);
    put32(frame_head, 4, static_cast<std::uint32_t>(pts));
    put32(frame_head, 8, static_cast<std::uint32_t>(pts >> 32));
    outfile << frame_head << pieces[i % pieces.size()];
  }
  outfile.close();
  gst_launch("filesrc location=" + repeated.string() +
                 " ! ivfparse ! webmmux ! filesink location=" + out.string(),
             dir / "gst.log");
  fs::remove(frames);
  fs::remove(repeated);
}

TEST_F(MediaPage, ALargeVideoStreamsWithoutGrowingTheUiProcess) {
  make_large_video(media_->path(), version() / "media" / "large.webm");
  if (HasFatalFailure()) return;
  const auto size = fs::file_size(version() / "media" / "large.webm");
  ASSERT_GT(size, 200u * 1000 * 1000);

  write_page("", R"js(
    await K.core.invoke('baseline');
    const video = document.body.appendChild(document.createElement('video'));
    video.preload = 'auto';
    video.src = 'media/large.webm';
    // Far into the file and back: 95 % lies about 190 MB in.
    result = await exercise('large', video, 0.95, 0.05);
  )js");
  std::atomic<std::int64_t> baseline{-1};
  std::atomic<std::int64_t> peak{-1};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      const auto now = resident_kib();
      if (baseline >= 0 && now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto opts = options();
  opts.handler = [&](webshell::Request& request) {
    if (request.name != "baseline") return false;
    peak = baseline = resident_kib();
    request.responder.resolve(nullptr);
    return true;
  };
  const auto run = run_shell(std::move(opts));
  done = true;
  sampler.join();
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r.dump(2);
  EXPECT_GT(r["duration"].get<double>(), 220.0);
  EXPECT_NEAR(r["forward"].get<double>(), 0.95, 0.05);
  EXPECT_NEAR(r["back"].get<double>(), 0.05, 0.05);
  EXPECT_GT(r["coloured"].get<int>(), 0);
  ASSERT_GT(baseline.load(), 0);
  const double growth_mib = static_cast<double>(peak - baseline) / 1024.0;
  RecordProperty("ui_process_growth_mib", std::to_string(growth_mib));
  EXPECT_LT(growth_mib, 32.0) << "the UI process grew from " << baseline / 1024 << " MiB to "
                              << peak / 1024 << " MiB";
}

}  // namespace
