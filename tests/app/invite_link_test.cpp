// The invitation gate, the pending invite and the "deep-link://new-url" payload, against an
// application state with no loop: native listeners run inside emit, so what the pages would be
// sent is seen at once.
#include "app/desktop/invite_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "webshell/app_state.h"

namespace {

using nlohmann::json;

class InviteLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.listen("qm-davet", [this](const json& payload) { emitted.push_back(payload); });
    // The invite is process-wide: start every case with none.
    (void)app::davet_al();
  }

  std::shared_ptr<webshell::AppState> state = std::make_shared<webshell::AppState>();
  webshell::AppHandle app{state};
  std::vector<json> emitted;
};

TEST_F(InviteLinkTest, GateAcceptsOnlyOwnSchemeFrom14To200Bytes) {
  const std::string scheme = "quillmarrow://";
  struct Case {
    std::string link;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {scheme, true},                                   // 14 bytes, the scheme alone
      {"quillmarrow:/", false},                         // 13 bytes
      {scheme + std::string(186, 'a'), true},           // 200 bytes
      {scheme + std::string(187, 'a'), false},          // 201 bytes
      {"QUILLMARROW://davet/1", false},                 // compared byte for byte
      {"https://quillmarrow.example/davet", false},     // another scheme
      {"xquillmarrow://davet", false},                  // scheme not at the start
      {"", false},
  };
  for (const auto& c : cases) {
    emitted.clear();
    app::handle_invite_link(app, c.link);
    const auto taken = app::davet_al();
    if (c.accepted) {
      EXPECT_EQ(taken, c.link) << c.link.size();
      EXPECT_EQ(emitted, std::vector<json>{json(c.link)}) << c.link.size();
    } else {
      EXPECT_EQ(taken, std::nullopt) << c.link;
      EXPECT_TRUE(emitted.empty()) << c.link;
    }
  }
}

TEST_F(InviteLinkTest, LatestAcceptedLinkWinsAndIsTakenOnce) {
  app::handle_invite_link(app, "quillmarrow://davet/1");
  app::handle_invite_link(app, "quillmarrow://davet/2");
  app::handle_invite_link(app, "QUILLMARROW://davet/3");  // dropped: keeps the second
  EXPECT_EQ(emitted, (std::vector<json>{"quillmarrow://davet/1", "quillmarrow://davet/2"}));
  EXPECT_EQ(app::davet_al(), "quillmarrow://davet/2");
  EXPECT_EQ(app::davet_al(), std::nullopt);
}

TEST_F(InviteLinkTest, OpenUrlEventLowerCasesTheSchemeBeforeTheGate) {
  // The same text handed straight to the gate is refused; parsed from the event it passes.
  app::handle_invite_link(app, "QuillMarrow://Davet/Ab");
  EXPECT_TRUE(emitted.empty());

  app::handle_open_url_event(app, json::array({"QuillMarrow://Davet/Ab", "quillmarrow://x"}));
  EXPECT_EQ(emitted, (std::vector<json>{"quillmarrow://Davet/Ab", "quillmarrow://x"}));
  EXPECT_EQ(app::davet_al(), "quillmarrow://x");
}

TEST_F(InviteLinkTest, OpenUrlPayloadThatIsNotAListOfUrlsIsIgnoredWhole) {
  const std::vector<json> payloads = {
      json("quillmarrow://davet/1"),                                // not an array
      json::array({"quillmarrow://davet/1", "not a url"}),          // one element is no URL
      json::array({"quillmarrow://davet/1", 7}),                    // one element is no text
      json::object({{"url", "quillmarrow://davet/1"}}),
  };
  for (const auto& payload : payloads) {
    app::handle_open_url_event(app, payload);
    EXPECT_TRUE(emitted.empty()) << payload.dump();
    EXPECT_EQ(app::davet_al(), std::nullopt) << payload.dump();
  }
}

TEST_F(InviteLinkTest, SecondInstanceHandlesNoLinkItself) {
  // The hand-over of a link belongs to the deep-link facility; the callback only raises "oyun".
  app::on_second_instance(app, {"/usr/bin/quillmarrow", "quillmarrow://davet/1"}, "/");
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(app::davet_al(), std::nullopt);
}

}  // namespace
