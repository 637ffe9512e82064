// Royalty parties through the dispatcher: the record's JSON forms, the list order, and a
// party that stays in its own project whatever another project's request says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/studio_fixture.hpp"
#include "db/project.hpp"
#include "royalties/royalty_party.hpp"

namespace qlm {
namespace {

class RoyaltyParties : public ::testing::Test {
 protected:
  Answer call(const std::string& name, const nlohmann::json& args) { return studio_.invoke(name, args); }
  nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? nlohmann::json::parse(a.json) : nlohmann::json();
  }
  std::string refused(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return nlohmann::json::parse(a.json).get<std::string>();
  }
  static nlohmann::json party(const std::string& id, const std::string& project, const std::string& name) {
    return {{"id", id},      {"project_id", project}, {"name", name}, {"voice_id", nullptr}, {"contract_type", "PFH"},
            {"split_percent", 10.5}, {"pfh_rate", 150}};
  }
  std::string other_project() {
    auto p = create_project(studio_.state(), "Other", "", std::nullopt, std::nullopt);
    EXPECT_TRUE(p);
    return p->id;
  }
  nlohmann::json list(const std::string& project) { return ok("list_royalty_parties", {{"projectId", project}}); }

  test::Studio studio_;
};

TEST_F(RoyaltyParties, EmptyIdsBecomeNewIdsAndTheAnswerIsTheStoredRecord) {
  const std::string pid = studio_.project_id();
  auto first = call("upsert_royalty_party", {{"party", party("", pid, "Ann")}});
  ASSERT_TRUE(first.ok) << first.json;
  const std::string id = nlohmann::json::parse(first.json)["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(first.json, R"({"id":")" + id + R"(","project_id":")" + pid +
                            R"(","name":"Ann","voice_id":null,"contract_type":"PFH","split_percent":10.5,"pfh_rate":150.0})");
  auto second = ok("upsert_royalty_party", {{"party", party("", pid, "Ann")}});
  EXPECT_NE(second["id"], id);
  auto all = list(pid);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(call("list_royalty_parties", {{"projectId", pid}}).json.find(first.json), std::string::npos);
}

TEST_F(RoyaltyParties, JsonFormsReadAndWritten) {
  const std::string pid = studio_.project_id();
  struct Case {
    const char* what;
    nlohmann::json party;
    const char* stored_tail;  // the answer from "name" on
  } cases[] = {
      {"integer split kept as a float, rate left out",
       {{"id", "p1"}, {"project_id", pid}, {"name", "A"}, {"contract_type", "RS"}, {"split_percent", 50}},
       R"("name":"A","voice_id":null,"contract_type":"RS","split_percent":50.0,"pfh_rate":null})"},
      {"empty voice stays an empty text",
       {{"id", "p2"}, {"project_id", pid}, {"name", ""}, {"voice_id", ""}, {"contract_type", "any text"},
        {"split_percent", -5}, {"pfh_rate", nullptr}, {"unknown", 1}},
       R"("name":"","voice_id":"","contract_type":"any text","split_percent":-5.0,"pfh_rate":null})"},
      {"the seven-value array",
       nlohmann::json::array({"p3", pid, "C", "v", "PFH", 100.25, 12}),
       R"("name":"C","voice_id":"v","contract_type":"PFH","split_percent":100.25,"pfh_rate":12.0})"},
  };
  for (const auto& c : cases) {
    auto a = call("upsert_royalty_party", {{"party", c.party}});
    ASSERT_TRUE(a.ok) << c.what << ": " << a.json;
    EXPECT_TRUE(a.json.ends_with(c.stored_tail)) << c.what << ": " << a.json;
  }
  // What is read back from the store is what was answered.
  std::string listed = call("list_royalty_parties", {{"projectId", pid}}).json;
  for (const auto& c : cases) EXPECT_NE(listed.find(c.stored_tail), std::string::npos) << c.what << ": " << listed;

  struct Bad {
    nlohmann::json party;
    const char* inner;
  } bad[] = {
      {{{"id", ""}, {"project_id", pid}, {"contract_type", "PFH"}, {"split_percent", 1}}, "missing field `name`"},
      {{{"id", ""}, {"project_id", pid}, {"name", "A"}, {"contract_type", "PFH"}, {"split_percent", "1"}},
       "invalid type: string \"1\", expected f64"},
      {{{"id", 7}, {"project_id", pid}, {"name", "A"}, {"contract_type", "PFH"}, {"split_percent", 1}},
       "invalid type: integer `7`, expected a string"},
      {nlohmann::json::array({"", pid, "A", nullptr, "PFH", 1}),
       "invalid length 6, expected struct RoyaltyParty with 7 elements"},
  };
  for (const auto& b : bad)
    EXPECT_EQ(refused("upsert_royalty_party", {{"party", b.party}}),
              std::string("invalid args `party` for command `upsert_royalty_party`: ") + b.inner);
  EXPECT_EQ(list(pid).size(), 3u);
}

TEST_F(RoyaltyParties, ListedByNameInByteOrder) {
  const std::string pid = studio_.project_id();
  for (const char* name : {"adam", "Zoe", "Bea"}) ok("upsert_royalty_party", {{"party", party("", pid, name)}});
  std::vector<std::string> names;
  for (const auto& p : list(pid)) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Bea", "Zoe", "adam"}));
  EXPECT_EQ(list("no-such-project"), nlohmann::json::array());
}

TEST_F(RoyaltyParties, AnotherProjectCanNeitherChangeNorDeleteAParty) {
  const std::string mine = studio_.project_id();
  const std::string theirs = other_project();
  const std::string id = ok("upsert_royalty_party", {{"party", party("", mine, "Ann")}})["id"];
  const nlohmann::json before = list(mine);

  auto moved = party(id, theirs, "Mallory");
  moved["split_percent"] = 99;
  EXPECT_EQ(refused("upsert_royalty_party", {{"party", moved}}), kPartyOfAnotherProject);
  EXPECT_EQ(list(mine), before);
  EXPECT_EQ(list(theirs), nlohmann::json::array());

  EXPECT_TRUE(ok("delete_royalty_party", {{"projectId", theirs}, {"partyId", id}}).is_null());
  EXPECT_EQ(list(mine), before);

  // Its own project changes it, keeping its id, and deletes it.
  auto renamed = party(id, mine, "Anne");
  EXPECT_EQ(ok("upsert_royalty_party", {{"party", renamed}})["name"], "Anne");
  ASSERT_EQ(list(mine).size(), 1u);
  EXPECT_EQ(list(mine)[0]["id"], id);
  EXPECT_EQ(list(mine)[0]["name"], "Anne");
  EXPECT_TRUE(ok("delete_royalty_party", {{"projectId", mine}, {"partyId", id}}).is_null());
  EXPECT_EQ(list(mine), nlohmann::json::array());
  EXPECT_TRUE(ok("delete_royalty_party", {{"projectId", mine}, {"partyId", id}}).is_null());

  EXPECT_EQ(refused("delete_royalty_party", {{"partyId", id}}),
            "invalid args `projectId` for command `delete_royalty_party`: command delete_royalty_party missing "
            "required key projectId");
}

TEST_F(RoyaltyParties, PartiesLiveAndDieWithTheirProject) {
  EXPECT_EQ(refused("upsert_royalty_party", {{"party", party("", "no-such-project", "Ann")}}),
            "FOREIGN KEY constraint failed");
  const std::string other = other_project();
  ok("upsert_royalty_party", {{"party", party("", other, "Ann")}});
  ok("upsert_royalty_party", {{"party", party("", studio_.project_id(), "Bo")}});
  ASSERT_TRUE(delete_project(studio_.state(), other));
  EXPECT_EQ(studio_.value("SELECT COUNT(*) FROM royalty_parties"), "1");
}

}  // namespace
}  // namespace qlm
