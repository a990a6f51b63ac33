/*
 * Checks how the stored GPU choice is read back and that the page's command answers it. For each
 * table row the test points XDG_DATA_HOME at a fresh folder, writes the row's text at the path the
 * program computes, loads the record and compares it. The folder has to be set before the path is
 * asked for. A file that is refused counts as no file: no choice stored, which reads as on.
 */
#include "app/desktop/gpu_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/startup/dispatch_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct SettingsCase {
  const char* label;
  std::optional<std::string> file;  // none: no file at all
  std::optional<bool> acik;
  std::vector<std::string> yazilan;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// without it a failure would print the row's raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.label; }

class LoadGpuSettings : public ::testing::TestWithParam<SettingsCase> {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", data.path().c_str(), 1); }
  qm_test::TempDir data;
};

TEST_P(LoadGpuSettings, ReadsTheFileOrFallsBackToTheDefault) {
  const auto& c = GetParam();
  const auto path = app::gpu_settings_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, data.path() / "com.quillmarrow.game" / "gpu-tercihi.json");
  if (c.file) {
    fs::create_directories(path->parent_path());
    std::ofstream(*path, std::ios::binary) << *c.file;
  }
  const auto record = app::load_gpu_settings();
  EXPECT_EQ(record.acik, c.acik);
  EXPECT_EQ(record.yazilan, c.yazilan);
  EXPECT_EQ(app::gpu_tercihi(), c.acik.value_or(true));
}

const std::vector<std::string> one_path = {"/opt/webkit/a"};

// The refused rows that carry a choice say false, not the default true, so a partly read file
// would show: acik_twice holds false twice and must still load as no choice. In the array form the
// first element is acik and the second yazilan. Labels become test names, so they need to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadGpuSettings,
    ::testing::Values(
        SettingsCase{"no_file", std::nullopt, std::nullopt, {}},
        SettingsCase{"written_form", R"({"acik":null,"yazilan":["/opt/webkit/a"]})", std::nullopt,
                     one_path},
        SettingsCase{"off", R"({"acik":false,"yazilan":[]})", false, {}},
        SettingsCase{"on_with_other_key", R"( {"x":{"y":[1]},"acik":true} )", true, {}},
        SettingsCase{"array_with_only_false", "[false]", false, {}},
        SettingsCase{"array_of_two", R"([true,["/opt/webkit/a"]])", true, one_path},
        SettingsCase{"empty_array", "[]", std::nullopt, {}},
        SettingsCase{"array_of_three", "[false,[],1]", std::nullopt, {}},
        SettingsCase{"acik_twice", R"({"acik":false,"acik":false})", std::nullopt, {}},
        SettingsCase{"yazilan_null", R"({"acik":false,"yazilan":null})", std::nullopt, {}},
        SettingsCase{"acik_as_text", R"({"acik":"false"})", std::nullopt, {}},
        SettingsCase{"text_after_value", R"({"acik":false} x)", std::nullopt, {}},
        SettingsCase{"not_utf8", "{\"acik\":false,\"yazilan\":[\"\xFF\"]}", std::nullopt, {}},
        SettingsCase{"other_json_type", "false", std::nullopt, {}},
        // Read under a cap: a valid setting padded past 64 KiB is not taken.
        SettingsCase{"longer_than_the_cap", R"({"acik":false)" + std::string(70000, ' ') + "}",
                     std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(GpuTercihi, IsTheProgramsCommandAndAnswersTrueWithoutAFile) {
  qm_test::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  std::vector<webshell::Answer> answers;
  webshell::Request request{"gpu_tercihi",
                            nlohmann::json::object(),
                            "oyun",
                            {},
                            webshell::Responder([&](webshell::Answer a) { answers.push_back(a); })};
  // The responder fills answers by reference and nothing waits here, so the command has to answer
  // before dispatch returns.
  ASSERT_TRUE(app::dispatch_command(request));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, nlohmann::json(true));
}

}  // namespace
